# Installing the program as a desktop program, and a Debian package of it
# (cpack -G DEB in the build folder).

set(ZANTROPE_APP_ID org.zantrope.Zantrope)
set(ZANTROPE_RES ${PROJECT_SOURCE_DIR}/src/res)

# The decoding tool is installed when this tree builds one, with its manual
# page.
foreach(tool zantrope-decode zantrope_decode)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    execute_process(COMMAND gzip -9nc ${ZANTROPE_RES}/zantrope-decode.1
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/zantrope-decode.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/zantrope-decode.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

if(ZANTROPE_BUILD_APP)
  install(FILES ${ZANTROPE_RES}/${ZANTROPE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${ZANTROPE_RES}/${ZANTROPE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${ZANTROPE_RES}/icon_${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${ZANTROPE_APP_ID}.png)
  endforeach()
  # Debian's documentation files: the copyright and the changelog, compressed
  # as Debian wants it (gzip -9n: no name or time stamp inside).
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  execute_process(COMMAND gzip -9nc ${ZANTROPE_RES}/zantrope.1 OUTPUT_FILE ${CMAKE_BINARY_DIR}/zantrope.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/zantrope.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME zantrope)
set(CPACK_PACKAGE_VENDOR "Zantrope")
set(CPACK_PACKAGE_CONTACT "Zantrope maintainers <maintainers@users.noreply.c-seed-7d3f63fc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and record the position of a GPS receiver")
set(CPACK_PACKAGE_DESCRIPTION
  "Zantrope shows the position reported by a GPS receiver (through gpsd, or\n"
  "read directly from a serial or USB receiver) and records it: a live\n"
  "message log, an NMEA 0183 log with a GPX track beside it, a live web page\n"
  "with the position and the track on a map, and a detail window with every\n"
  "field of the latest fix. The user interface is Japanese.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-leaflet, qt6-qpa-plugins, fonts-ipafont-gothic, qt6-translations-l10n")
# Wayland sessions without X need Qt's Wayland platform plugin; the system's
# reasons in the message log are in Japanese with the C library's catalogue.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libc-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gpsd, modemmanager")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zantrope.org/")
set(CPACK_STRIP_FILES ON)
# Directories the package may own: only its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
