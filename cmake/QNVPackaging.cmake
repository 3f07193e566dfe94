# The library as a package a game installs and finds: `cmake --install` puts the shared library
# (libqnvsdk.so.<major>.<minor>.<patch>, its SONAME link and the development link), the public
# headers of Include/ under include/qnvsdk/, a CMake package (QNVSDK::qnvsdk) and a pkg-config
# file (qnvsdk); CPack makes a .tar.gz and a .deb of the same install. The library's own
# dependencies stay private: a game links libqnvsdk alone. The emulator and the tests install
# nothing.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(qnv_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QNVSDK)
set(qnv_header_dir ${CMAKE_INSTALL_INCLUDEDIR}/qnvsdk)

# The prefix's include folder: a game writes #include <qnvsdk/qnv_sdk.h>; the headers include one
# another by relative name, so a game that adds include/qnvsdk keeps #include "qnv_sdk.h".
install(TARGETS QNVSDK EXPORT QNVSDKTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every public header, taken when installing: a header added to Include/ needs no change here.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Include/ DESTINATION ${qnv_header_dir} FILES_MATCHING PATTERN "*.h")
install(EXPORT QNVSDKTargets NAMESPACE QNVSDK:: DESTINATION ${qnv_package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Package/QNVSDKConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/Package/QNVSDKConfig.cmake
                              INSTALL_DESTINATION ${qnv_package_dir})
# A game asking for 1.x takes any 1.y.z: the major version is the SONAME's.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Package/QNVSDKConfigVersion.cmake
                                 VERSION ${QNV_RELEASE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Package/QNVSDKConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Package/QNVSDKConfigVersion.cmake
        DESTINATION ${qnv_package_dir})

# The pkg-config file names its prefix relative to itself, so one file serves every prefix the
# install goes to (a temporary one, /usr of the .deb).
file(RELATIVE_PATH qnv_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Package/qnvsdk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/Package/qnvsdk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Package/qnvsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME qnvsdk)
set(CPACK_PACKAGE_VERSION ${QNV_RELEASE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library for game online services")
set(CPACK_PACKAGE_VENDOR "QNV SDK developers")
set(CPACK_PACKAGE_CONTACT "QNV SDK developers")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The run-time dependencies (libcurl, libwebsockets, OpenSSL, the C++ runtime) come from the
# library's own links, as dpkg-shlibdeps reads them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The install as a game uses it, built and run outside the tree (Tools/PackageConsumer): only in
# a tree without a sanitizer, whose library a plain C program can load. The target builds what
# the checks install.
if(QNV_BUILD_TESTS AND NOT QNV_SANITIZE)
  add_custom_target(PackageConsumer)
  add_dependencies(PackageConsumer QNVSDK)
  set(qnv_consumer_args
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_INCLUDEDIR}
      ${QNV_VERSION_TEXT} QNVSDK_${PROJECT_VERSION_MAJOR} $<LOWER_CASE:$<CONFIG>>)
  add_test(NAME PackageConsumer.GamesBuildAndLogIn
           COMMAND ${PROJECT_SOURCE_DIR}/Tools/PackageConsumer/check_package.sh games ${qnv_consumer_args})
  add_test(NAME PackageConsumer.Packages
           COMMAND ${PROJECT_SOURCE_DIR}/Tools/PackageConsumer/check_package.sh packages ${qnv_consumer_args})
  set_tests_properties(PackageConsumer.GamesBuildAndLogIn PackageConsumer.Packages PROPERTIES TIMEOUT 600)
endif()
