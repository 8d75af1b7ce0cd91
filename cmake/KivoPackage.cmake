# Installation and the Debian package (scripts/package.sh, or cpack -G DEB in the build folder). The programs keep
# the layout of the build: the database scripts in "db" beside them, under /opt/kivo/bin; /usr/bin links to them.

# Packaging takes the programs as built; it never starts a build of everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KIVO_PROGRAMS kivo-checkin kivo-scan kivo-demo-db kivo-admin)
install(TARGETS ${KIVO_PROGRAMS} RUNTIME DESTINATION opt/kivo/bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/ DESTINATION opt/kivo/bin/db FILES_MATCHING PATTERN "*.sql")
# Tells the programs that they are installed: they keep each user's configuration and log in ~/.config/kivo, never
# here (not even run by root), so removing the package leaves nothing behind.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-package DESTINATION opt/kivo/bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package/links)
foreach(program ${KIVO_PROGRAMS})
    file(CREATE_LINK /opt/kivo/bin/${program} ${CMAKE_BINARY_DIR}/package/links/${program} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/package/links/${program} DESTINATION usr/bin)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-checkin.desktop DESTINATION usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/nav-checkin.png DESTINATION usr/share/icons/hicolor/24x24/apps
    RENAME kivo-checkin.png)

set(CPACK_PACKAGE_NAME kivo-checkin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kivo Check-in: check-in desk for event entrances")
set(CPACK_PACKAGE_CONTACT "Kivo Ingressos")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link come from dpkg-shlibdeps; what they only load at run time is named here:
# Qt's Firebird driver, the embedded Firebird engine, Qt's own Portuguese texts (qtbase_pt_BR.qm and
# qtmultimedia_pt_BR.qm, loaded by the desk at start) and xdg-open for "open".
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-ibase, firebird3.0-server-core, qt6-translations-l10n, xdg-utils")
# Cleans what an earlier version may have written beside the programs.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, libqt6svg6, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server, firebird3.0-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
