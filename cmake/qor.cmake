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
set(qor_test_environment
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
if(QOR_TSAN)
  if(QOR_SANITIZE OR QOR_FUZZ)
    message(FATAL_ERROR "QOR_TSAN does not combine with QOR_SANITIZE or QOR_FUZZ")
  endif()
  target_compile_options(qor_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qor_flags INTERFACE -fsanitize=thread)
  # Under clang in C++23, libstdc++ 12's stable_sort warns about its own get_temporary_buffer;
  # gcc warns that it does not model Asio's fences (Asio hands work over under its mutexes).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(qor_flags INTERFACE -Wno-deprecated-declarations)
  else()
    target_compile_options(qor_flags INTERFACE -Wno-tsan)
  endif()
  # A build of its own beside the main one: eight sources to a compiler run and lld, which
  # links the sanitized tests several times faster, keep it short.
  set(CMAKE_UNITY_BUILD ON)
  find_program(QOR_LLD ld.lld)
  if(QOR_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(qor_flags INTERFACE -fuse-ld=lld)
  endif()
  # Reports name functions and lines only with a symbolizer; clang-19's own may be missing.
  set(tsan_options "second_deadlock_stack=1")
  find_program(QOR_LLVM_SYMBOLIZER NAMES llvm-symbolizer-19 llvm-symbolizer)
  if(QOR_LLVM_SYMBOLIZER)
    string(APPEND tsan_options ":external_symbolizer_path=${QOR_LLVM_SYMBOLIZER}")
  endif()
  set(qor_test_environment "TSAN_OPTIONS=${tsan_options}")
endif()
if(QOR_FUZZ)
  target_compile_options(qor_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
endif()

# The release build is hardened as Debian's own packages are: every target (the generated ones
# too) gets dpkg-buildflags' preprocessor, compiler and linker flags with every hardening
# feature on (fortified functions, stack protector, read-only relocations bound at start, PIE).
# The build type keeps its own optimisation and debug settings.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT (QOR_SANITIZE OR QOR_TSAN OR QOR_FUZZ))
  find_program(QOR_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT QOR_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (dpkg-dev) is missing: scripts/setup.sh build installs it")
  endif()
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QOR_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    set(qor_deb_${kind} ${flags})
  endforeach()
  add_compile_options(${qor_deb_CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${qor_deb_CFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${qor_deb_CXXFLAGS}>")
  add_link_options(${qor_deb_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# The tests that run threads, which the ThreadSanitizer build builds and runs: the target
# builds them all, and their CTest label is "threads". Every test program links the check
# that fails a test which starts a thread without that label.
add_custom_target(qor_threaded_tests)
if(QOR_TESTS AND NOT QOR_FUZZ)
  add_library(qor_thread_check OBJECT ${PROJECT_SOURCE_DIR}/app/tests/support/thread_check.cpp)
  target_link_libraries(qor_thread_check PRIVATE GTest::gtest qor_flags ${CMAKE_DL_LIBS})
endif()

# qor_discover_tests(target [THREADS] [ENVIRONMENT variable=value...])
# Registers a GoogleTest executable with CTest test by test, labelled with its name (so that
# a build of a few of them runs just those) and, with THREADS, "threads"; each test's
# environment holds the sanitizers' options, the given variables in place of the same names.
function(qor_discover_tests target)
  cmake_parse_arguments(ARG "THREADS" "" "ENVIRONMENT" ${ARGN})
  set(labels ${target})
  set(environment ${ARG_ENVIRONMENT})
  if(ARG_THREADS)
    list(APPEND labels threads)
    list(APPEND environment QOR_TEST_THREADS=1)
    add_dependencies(qor_threaded_tests ${target})
  endif()
  foreach(entry ${qor_test_environment})
    string(REGEX REPLACE "=.*" "" variable "${entry}")
    if(NOT "${ARG_ENVIRONMENT}" MATCHES "(^|;)${variable}=")
      list(APPEND environment "${entry}")
    endif()
  endforeach()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  # gtest_discover_tests hands on only the first value of each property: the labels and the
  # environment are set by a file of our own, which CTest reads after the discovered tests.
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${file}" "if(${target}_TESTS)
  set_tests_properties(\${${target}_TESTS} PROPERTIES
    LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# add_qor_test(name SOURCES file... LIBS target... [THREADS])
# One GoogleTest executable, registered with CTest test by test.
function(add_qor_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qor_thread_check qor_flags GTest::gtest
                        GTest::gmock GTest::gtest_main)
  if(ARG_THREADS)
    qor_discover_tests(${name} THREADS)
  else()
    qor_discover_tests(${name})
  endif()
endfunction()

# add_qor_tests_in(dir PREFIX prefix LIBS target... [THREADED stem...]): one test executable
# per tests/*_test.cpp, named prefix and stem; the stems listed in THREADED run threads.
function(add_qor_tests_in dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;THREADED" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(stem ${source} NAME_WE)
    set(threads "")
    if(stem IN_LIST ARG_THREADED)
      set(threads THREADS)
    endif()
    add_qor_test(${ARG_PREFIX}${stem} SOURCES ${source} LIBS ${ARG_LIBS} ${threads})
  endforeach()
endfunction()

include(GoogleTest)
