# What `cmake --install` puts where, and the packages CPack makes of it.
#
# Linux (GNUInstallDirs, prefix /usr in the .deb):
#   bin/                      dovozir-host, eisacfg
#   lib/dovozir/              libdovozir.so and its providers libkovsys32.so, libkovrdx.so,
#                             libkovmsg32.so (the library loads them from its own folder)
#   share/dovozir/examples/   machine files, configuration-manager recordings (cfgmgr/),
#                             adapter.dat, eisacfg.txt and eisacfg.dat, the systemd units and
#                             the registry file for them
#   share/man/man1/           dovozir-host.1.gz, eisacfg.1.gz
#   share/doc/dovozir/        README.md, LICENSE, NOTICE, cfgmgr-recording.md
# The host finds the library beside itself (the build tree) or in ../lib/dovozir (installed).
#
# Windows (a .zip for the systems-management host): the plug-in, its providers, the reference
# host and the eisacfg tool in one folder with the naming databases pci.ids and pnp.ids,
# INSTALL.txt, LICENSE.txt, NOTICE.txt, cfgmgr-recording.md and examples/.
include(GNUInstallDirs)

if(WIN32)
  set(DOVOZIR_INSTALL_BINDIR .)
  set(DOVOZIR_INSTALL_LIBRARYDIR .)
  set(DOVOZIR_INSTALL_DATADIR examples)
  set(DOVOZIR_INSTALL_DOCDIR .)
else()
  set(DOVOZIR_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(DOVOZIR_INSTALL_LIBRARYDIR lib/dovozir)
  set(DOVOZIR_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/dovozir/examples)
  set(DOVOZIR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/dovozir)
endif()

# The library's folder as the host sees it from its own.
file(RELATIVE_PATH DOVOZIR_HOST_TO_LIBRARY /dovozir/${DOVOZIR_INSTALL_BINDIR}
  /dovozir/${DOVOZIR_INSTALL_LIBRARYDIR})
if(DOVOZIR_HOST_TO_LIBRARY STREQUAL "")
  set(DOVOZIR_HOST_TO_LIBRARY .)
endif()
target_compile_definitions(dovozir-host PRIVATE
  DOVOZIR_INSTALLED_LIBRARY_DIR="${DOVOZIR_HOST_TO_LIBRARY}")

# The host links nothing of ours: an installed host has no run path of its own.
set_target_properties(dovozir-host PROPERTIES INSTALL_RPATH "")

install(TARGETS dovozir-host eisacfg RUNTIME DESTINATION ${DOVOZIR_INSTALL_BINDIR})
set(modules dovozir)
foreach(provider kovsys32 kovrdx kovmsg32 kovipc32)
  if(TARGET ${provider})
    list(APPEND modules ${provider})
  endif()
endforeach()
install(TARGETS ${modules}
  RUNTIME DESTINATION ${DOVOZIR_INSTALL_LIBRARYDIR}
  LIBRARY DESTINATION ${DOVOZIR_INSTALL_LIBRARYDIR}
  ARCHIVE DESTINATION ${DOVOZIR_INSTALL_LIBRARYDIR} EXCLUDE_FROM_ALL)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/machines ${CMAKE_SOURCE_DIR}/examples/cfgmgr
  DESTINATION ${DOVOZIR_INSTALL_DATADIR})
# The documents the README points to travel with it.
install(FILES ${CMAKE_SOURCE_DIR}/docs/cfgmgr-recording.md ${CMAKE_SOURCE_DIR}/docs/machine-file.md
  DESTINATION ${DOVOZIR_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/adapter.dat ${CMAKE_SOURCE_DIR}/examples/eisacfg.txt
  DESTINATION ${DOVOZIR_INSTALL_DATADIR})
if(TARGET eisacfg_example)
  install(FILES ${CMAKE_BINARY_DIR}/examples/eisacfg.dat DESTINATION ${DOVOZIR_INSTALL_DATADIR})
endif()

if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/INSTALL.txt DESTINATION .)
  # The scheduled task that keeps the metrics for windows_exporter's textfile collector.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/windows DESTINATION ${DOVOZIR_INSTALL_DATADIR})
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${CMAKE_SOURCE_DIR}/NOTICE DESTINATION . RENAME NOTICE.txt)
  # The naming databases the host reads beside itself.
  if(DOVOZIR_NAME_DATABASES)
    install(FILES ${DOVOZIR_NAME_DATABASES} DESTINATION ${DOVOZIR_INSTALL_BINDIR})
  endif()
else()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/systemd DESTINATION ${DOVOZIR_INSTALL_DATADIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
    ${CMAKE_SOURCE_DIR}/NOTICE DESTINATION ${DOVOZIR_INSTALL_DOCDIR})

  # The host's manual page, made from its --help by help2man.
  find_program(DOVOZIR_HELP2MAN help2man)
  find_program(DOVOZIR_GZIP gzip)
  if(DOVOZIR_HELP2MAN AND DOVOZIR_GZIP)
    set(manpage ${CMAKE_BINARY_DIR}/man/dovozir-host.1)
    add_custom_command(OUTPUT ${manpage}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${DOVOZIR_HELP2MAN} --no-info --section=1
              --name=${DOVOZIR_HOST_SUMMARY} --version-string=${PROJECT_VERSION}
              --include=${CMAKE_SOURCE_DIR}/packaging/dovozir-host.h2m
              --output=${manpage} $<TARGET_FILE:dovozir-host>
      COMMAND ${DOVOZIR_GZIP} -9nf ${manpage}
      DEPENDS dovozir-host ${CMAKE_SOURCE_DIR}/packaging/dovozir-host.h2m
      COMMENT "Writing the manual page of dovozir-host"
      VERBATIM)
    add_custom_target(dovozir_manpage ALL DEPENDS ${manpage}.gz)
    install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # The eisacfg tool's manual page, made the same way from its own --help.
    set(eisacfg_manpage ${CMAKE_BINARY_DIR}/man/eisacfg.1)
    add_custom_command(OUTPUT ${eisacfg_manpage}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${DOVOZIR_HELP2MAN} --no-info --section=1
              "--name=write eisacfg.dat, the EISA product descriptions of dovozir"
              --version-string=${PROJECT_VERSION}
              --include=${CMAKE_SOURCE_DIR}/packaging/eisacfg.h2m
              --output=${eisacfg_manpage} $<TARGET_FILE:eisacfg>
      COMMAND ${DOVOZIR_GZIP} -9nf ${eisacfg_manpage}
      DEPENDS eisacfg ${CMAKE_SOURCE_DIR}/packaging/eisacfg.h2m
      COMMENT "Writing the manual page of eisacfg"
      VERBATIM)
    add_custom_target(eisacfg_manpage ALL DEPENDS ${eisacfg_manpage}.gz)
    install(FILES ${eisacfg_manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "help2man or gzip is missing: no manual page for dovozir-host")
  endif()
endif()

# --------------------------------------------------------------------------- packages
set(CPACK_PACKAGE_NAME dovozir)
set(CPACK_PACKAGE_VENDOR "dovozir")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${DOVOZIR_HOST_SUMMARY}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dovozir-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dovozir developers <dovozir@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A plug-in library for systems-management agents \
that inventories the PCI, EISA and option-select buses and the physical slots, with its \
providers for Linux, the reference host dovozir-host (text, JSON and Prometheus output), \
systemd units that keep the metrics for node_exporter, and example machines.")
  # The run-time libraries the programs link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter, pci.ids, hwdata")
endif()
include(CPack)
