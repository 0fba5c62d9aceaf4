# Compiler flags shared by every target of the project.
add_library(qor_flags INTERFACE)
target_compile_options(qor_flags INTERFACE -Wall -Wextra -Wpedantic)
if(QOR_WERROR)
  target_compile_options(qor_flags INTERFACE -Werror)
endif()
if(QOR_SANITIZE)
  target_compile_options(qor_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QOR_FUZZ)
  target_compile_options(qor_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
endif()

# add_qor_test(name SOURCES file... LIBS target...)
# One GoogleTest executable, registered with CTest test by test.
function(add_qor_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qor_flags GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# add_qor_tests_in(dir LIBS target...): one test executable per tests/*_test.cpp.
function(add_qor_tests_in dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(stem ${source} NAME_WE)
    add_qor_test(${ARG_PREFIX}${stem} SOURCES ${source} LIBS ${ARG_LIBS})
  endforeach()
endfunction()

include(GoogleTest)
