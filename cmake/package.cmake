# What is installed, and the packages made of it with CPack: a Debian package
# on Linux (`make deb`), a zip on Windows (`make windows-zip`).

if(WIN32)
  # Everything in one folder, as a Windows sysop unpacks it next to the board;
  # the texts get CR LF line ends.
  install(TARGETS brimlet pktdump RUNTIME DESTINATION .)
  configure_file(packaging/windows/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/windows/BRIMLET.CFG BRIMLET.CFG @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/windows/RECEIVE.BAT RECEIVE.BAT @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/BRIMLET.CFG
                ${CMAKE_BINARY_DIR}/RECEIVE.BAT DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brimlet-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS brimlet pktdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Man pages and the changelog compressed as Debian wants them: the most
  # gzip can do, with no name or time stamp in the header.
  set(brimlet_gzipped "")
  foreach(doc man/brimlet.1 man/pktdump.1 CHANGELOG)
    get_filename_component(name ${doc} NAME)
    if(name STREQUAL "CHANGELOG")
      set(name changelog)
    endif()
    set(out ${CMAKE_BINARY_DIR}/gz/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz
      COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${doc} > ${out}
      DEPENDS ${CMAKE_SOURCE_DIR}/${doc})
    list(APPEND brimlet_gzipped ${out})
  endforeach()
  add_custom_target(brimlet_docs ALL DEPENDS ${brimlet_gzipped})
  install(FILES ${CMAKE_BINARY_DIR}/gz/brimlet.1.gz ${CMAKE_BINARY_DIR}/gz/pktdump.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The sysop's guide; the developers' README stays with the source.
  install(FILES packaging/sysop-guide.md packaging/copyright ${CMAKE_BINARY_DIR}/gz/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/brimlet-receive@.service examples/brimlet-receive@.timer
                examples/crontab examples/BRIMLET.CFG
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the shared libraries the programs link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_PACKAGE_NAME brimlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Brimlet developers")
set(CPACK_PACKAGE_CONTACT "The Brimlet developers <brimlet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send and receive files through a store-and-forward BBS network")
set(CPACK_PACKAGE_DESCRIPTION
"Brimlet is for sysops of bulletin-board systems in a store-and-forward
network of numbered nodes. A send run wraps one file into a file packet and
appends it to the outbound packet file P0.NET; a receive run unpacks the file
packets addressed to this node from EXTERNAL.NET, passes every packet on and
can mail a report to the sysop. It never talks to the network itself: it
works on the packet files the board's network software keeps. pktdump lists
what a packet file holds.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)

# `make uninstall` (or the target `uninstall`): removes what `cmake --install`
# put in place, as its manifest lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
