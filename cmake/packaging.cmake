# Installing on Linux (cmake --install) and the Debian package (cpack -G DEB, scripts/package.sh): the
# tool, the controller simulator, a desktop entry with the tool's icon, manual pages and the package's
# documents, in the places a Debian system keeps them.
include(GNUInstallDirs)

set(KESTRAVON_DEB_NAME kestravon-tester)
set(KESTRAVON_DEB_MAINTAINER "KESTRAVON tester developers <kestravon-tester@example.com>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(KESTRAVON_LINUX_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(KESTRAVON_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(KESTRAVON_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${KESTRAVON_DEB_NAME})

install(TARGETS ${KESTRAVON_SHIPPED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A read-only offset table once the program has started, as Debian builds its programs.
foreach(program IN LISTS KESTRAVON_SHIPPED_PROGRAMS)
    target_link_options(${program} PRIVATE LINKER:-z,relro,-z,now)
endforeach()
install(FILES ${KESTRAVON_LINUX_DIR}/${KESTRAVON_DEB_NAME}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The desktop icon is the window icon's drawing (the program itself shows PNGs from its resources).
set(KESTRAVON_ICON_SOURCE ${PROJECT_SOURCE_DIR}/src/ui/icons/128.svg)
install(FILES ${KESTRAVON_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${KESTRAVON_DEB_NAME}.svg)
# Fixed sizes for menus and docks that take no SVG, drawn at build time with the tool that draws the
# program's own icons.
find_program(KESTRAVON_RSVG_CONVERT rsvg-convert REQUIRED)
set(kestravon_generated)
foreach(size 16 24 32 48 64 128 256)
    set(png ${KESTRAVON_PACKAGING_OUT}/icons/${size}x${size}/${KESTRAVON_DEB_NAME}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRAVON_PACKAGING_OUT}/icons/${size}x${size}
        COMMAND ${KESTRAVON_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
                ${KESTRAVON_ICON_SOURCE}
        DEPENDS ${KESTRAVON_ICON_SOURCE} VERBATIM)
    list(APPEND kestravon_generated ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Every program has a manual page: written by hand where there is more to say than its --help
# (packaging/linux/<program>.1), otherwise made from its --help by help2man with the sections of
# packaging/linux/<program>.h2m added (at least [NAME], the line apropos finds). Manual pages and the
# changelog are installed compressed, as Debian wants them; -n keeps the time stamp out, so that the same
# sources give the same package.
configure_file(${KESTRAVON_LINUX_DIR}/changelog.in ${KESTRAVON_PACKAGING_OUT}/changelog @ONLY)
set(kestravon_man_pages)
foreach(program IN LISTS KESTRAVON_SHIPPED_PROGRAMS)
    set(page ${KESTRAVON_PACKAGING_OUT}/${program}.1)
    if(EXISTS ${KESTRAVON_LINUX_DIR}/${program}.1)
        configure_file(${KESTRAVON_LINUX_DIR}/${program}.1 ${page} @ONLY)
    elseif(EXISTS ${KESTRAVON_LINUX_DIR}/${program}.h2m)
        find_program(KESTRAVON_HELP2MAN help2man REQUIRED)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                    ${KESTRAVON_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
                    --source=kestravon-tester --include=${KESTRAVON_LINUX_DIR}/${program}.h2m
                    --output=${page} $<TARGET_FILE:${program}>
            DEPENDS ${program} ${KESTRAVON_LINUX_DIR}/${program}.h2m VERBATIM)
    else()
        message(FATAL_ERROR "${program} has no manual page: write ${KESTRAVON_LINUX_DIR}/${program}.1, "
                            "or ${program}.h2m for one made from its --help")
    endif()
    list(APPEND kestravon_man_pages ${program}.1)
endforeach()
foreach(file IN LISTS kestravon_man_pages ITEMS changelog)
    add_custom_command(OUTPUT ${KESTRAVON_PACKAGING_OUT}/${file}.gz
        COMMAND gzip -9 -n -f -k ${KESTRAVON_PACKAGING_OUT}/${file}
        DEPENDS ${KESTRAVON_PACKAGING_OUT}/${file} VERBATIM)
    list(APPEND kestravon_generated ${KESTRAVON_PACKAGING_OUT}/${file}.gz)
endforeach()
list(TRANSFORM kestravon_man_pages APPEND .gz)
list(TRANSFORM kestravon_man_pages PREPEND ${KESTRAVON_PACKAGING_OUT}/)
install(FILES ${kestravon_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Software centres find the tool by its AppStream metadata, which names the programs the package provides.
set(KESTRAVON_APPSTREAM_ID com.example.kestravon_tester)
set(KESTRAVON_APPSTREAM_BINARIES)
foreach(program IN LISTS KESTRAVON_SHIPPED_PROGRAMS)
    string(APPEND KESTRAVON_APPSTREAM_BINARIES "    <binary>${program}</binary>\n")
endforeach()
set(KESTRAVON_METAINFO ${KESTRAVON_PACKAGING_OUT}/${KESTRAVON_APPSTREAM_ID}.metainfo.xml)
configure_file(${KESTRAVON_LINUX_DIR}/${KESTRAVON_APPSTREAM_ID}.metainfo.xml.in ${KESTRAVON_METAINFO} @ONLY)
install(FILES ${KESTRAVON_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The example plans and the demo controller's parameter profile that kestravon_run starts from.
install(FILES ${PROJECT_SOURCE_DIR}/examples/standard.toml ${PROJECT_SOURCE_DIR}/examples/modbus.toml
    ${PROJECT_SOURCE_DIR}/examples/named-parameters.toml ${PROJECT_SOURCE_DIR}/examples/simulator-parameters.toml
    DESTINATION ${KESTRAVON_DOCDIR}/examples)
add_custom_target(kestravon_install_files ALL DEPENDS ${kestravon_generated})
install(FILES ${KESTRAVON_LINUX_DIR}/copyright ${KESTRAVON_PACKAGING_OUT}/changelog.gz
    DESTINATION ${KESTRAVON_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KESTRAVON_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRAVON_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRAVON_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for the serial interface of KESTRAVON temperature controllers")
# The summary is the first line; these lines are the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A technician connects a controller to a serial port (COM1 to COM8), picks
the line settings and one of two protocols, the maker's ASCII protocol
KESTRAVON Standard or Modbus RTU functions 03, 06 and 10, composes a
command field by field, sends it once or cyclically, and sees the bytes
sent and received, a verdict on each response and the values read.

The package also holds kestravon_sim, a simulated controller on a
pseudo-terminal, for trying the tool without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; what the program loads at run time without linking it is named
# here: Qt's platform plugins, and the fonts and Chinese Qt texts it is drawn with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei | fonts-arphic-ukai, qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
