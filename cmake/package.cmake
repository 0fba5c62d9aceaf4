# The Debian package, built by `cmake --build <dir> --target package` (CPack). The product sets
# no people and no description, so Maintainer and Description name the product and its
# identifier; the dependencies come from the binary (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnek-desk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "QOR (local.qor)\nThe desktop program QOR, identifier local.qor.")
set(CPACK_PACKAGE_CONTACT "QOR <local.qor>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
