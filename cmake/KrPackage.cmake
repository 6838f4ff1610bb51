# The Debian package (cpack -G DEB, scripts/package.sh): the installation
# under /usr, its dependencies read off the shared libraries it links.
set(KR_PACKAGE_MAINTAINER "KR-370 developers <kr370@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr370)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installs into the staging folder through DESTDIR, so that the install step
# sees the package's own prefix (the gateway's unit names its program by it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control panel of the KR-370 measuring and relay module")
set(CPACK_PACKAGE_DESCRIPTION
    "The KR-370 is a measuring and relay module that speaks Modbus over a serial
line (RTU or ASCII) or TCP. kr370-panel identifies it, shows its live values,
switches its relay, edits its configuration parameters and records the values
into daily archive files, which the viewer ArcLog shows. kr370-cli does the
same from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Russian standard buttons and dialogs come from Qt's translations; the gateway
# publishes to a broker, most often one on the same machine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, mosquitto")
# The gateway's service as debhelper would install one left disabled, and its
# site configuration as a conffile.
set(kr_control ${CMAKE_BINARY_DIR}/package-control)
file(MAKE_DIRECTORY ${kr_control})
file(WRITE ${kr_control}/conffiles "/etc/kr370/gateway.toml\n")
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script} ${kr_control}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kr_control}/conffiles ${kr_control}/postinst
    ${kr_control}/prerm ${kr_control}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
