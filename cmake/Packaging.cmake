# A Debian package of the program, the delivery service, the tab-strip library, the
# desktop entry and the icon: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME orbelle)
set(CPACK_PACKAGE_VENDOR "Orbelle")
set(CPACK_PACKAGE_CONTACT "Orbelle maintainers <maintainers@orbelle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "E-mail marketing for small businesses")
set(CPACK_PACKAGE_DESCRIPTION "Address lists, campaigns with one-off mailings and autoresponder \
sequences, delivery through the bundled delivery service skyvernd, and automatic list \
maintenance from incoming mail.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orbelle.com")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Libraries the binaries link come from dpkg-shlibdeps; the tab-strip library ships in the
# package itself. Plug-ins loaded at run time are listed by hand: the window system
# integration and the SQLite, ODBC and PostgreSQL drivers of the table layer.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/tablib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-odbc, libqt6sql6-psql, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "spamc")
# Headers and the development link of the tab-strip library stay out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)

if(ORBELLE_BUILD_TESTS)
  add_test(NAME debian_package
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-package ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
