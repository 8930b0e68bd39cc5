# The manual page, the install rules and the Debian package (cpack -G DEB).

# vexil(1) is written at build time by a program built from the same command declarations
# as the help pages. In a cross build CMake runs it under the emulator.
add_executable(vexil_manpage cli/manpage/main.cpp)
target_link_libraries(vexil_manpage PRIVATE vexil_cli)
set(VEXIL_MAN_PAGE ${CMAKE_BINARY_DIR}/man/vexil.1)
add_custom_command(
  OUTPUT ${VEXIL_MAN_PAGE} ${VEXIL_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND vexil_manpage ${VEXIL_MAN_PAGE}
  COMMAND gzip -9nkf ${VEXIL_MAN_PAGE}
  DEPENDS vexil_manpage
  COMMENT "Writing the manual page vexil(1)")
add_custom_target(man_page ALL DEPENDS ${VEXIL_MAN_PAGE}.gz)

include(GNUInstallDirs)
install(TARGETS vexil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VEXIL_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/systemd/vexil-server@.service packaging/systemd/vexil-client@.service
              packaging/systemd/vexil-vpn@.service
        DESTINATION lib/systemd/system)
install(PROGRAMS packaging/systemd/check-env DESTINATION lib/vexil)
install(FILES packaging/examples/server.env packaging/examples/client.env
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The package's architecture: the host's, or the target's in a cross build (the preset says).
if(NOT VEXIL_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VEXIL_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(VEXIL_DEB_ARCH "${VEXIL_DEB_ARCH}" CACHE STRING "Debian architecture of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexil)
set(CPACK_PACKAGE_VERSION 20180909)
set(CPACK_PACKAGE_CONTACT "vexil maintainers <maintainers@vexil.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line proxy and VPN tool")
set(CPACK_PACKAGE_DESCRIPTION
    "One executable with a command per mode: an encrypted proxy server and client with SOCKS5 and HTTP fronts, relays, a transparent proxy and a VPN. Comes with systemd units that run each instance as an unprivileged dynamic user.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VEXIL_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VEXIL_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
else()
  # The shared libraries the executable needs, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
