# cmake --install lays out the program folder under the prefix, and the desktop
# integration and the udev rule where the system looks for them. CPack builds a .deb.
#
#   <prefix>/kestrelup, update, tovrek/tovrek, tovrek/tovrek.exe (with mingw-w64),
#   VELD/ (for the maker's program),
#   setting/config.json (the default copied to each user's data folder), bin/kestrelup,
#   installed-by-package (the marker of a copy the package manager owns)
#
# The programs are addressed relative to their own folder, so the folder moves as one.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/kestrelup CACHE PATH "Program folder of the installation" FORCE)
endif()
set(KESTREL_SYSTEM_DATADIR /usr/share CACHE PATH "Where desktop entries, metainfo and icons go")
set(KESTREL_UDEV_RULESDIR /usr/lib/udev/rules.d CACHE PATH "Where udev reads package rules")
set(KESTREL_APP_ID com.norvo.kestrelup CACHE STRING "Desktop and AppStream id")
set(KESTREL_HOMEPAGE https://norvo.example/kestrelup CACHE STRING "Home page named in the metainfo")

set(packaging ${PROJECT_SOURCE_DIR}/packaging)

if(TARGET kestrelup)
  install(TARGETS kestrelup RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/config.json DESTINATION setting)
  # Marks the folder as the package manager's, for every user, root included; dist/ has none.
  install(FILES ${packaging}/installed-by-package DESTINATION .)
  install(PROGRAMS ${packaging}/kestrelup.sh DESTINATION bin RENAME kestrelup)
  # On the PATH as well; the launcher finds the program folder through the link.
  set(KESTREL_SYSTEM_BINDIR /usr/bin CACHE PATH "Where the programs' links on the PATH go")
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/bin/kestrelup\" \"\$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}/kestrelup\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}/kestrelup\")
  ")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/kestrelup.1.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${packaging}/kestrelup.1 ${CMAKE_BINARY_DIR}/packaging/kestrelup.1.gz
    DEPENDS ${packaging}/kestrelup.1 VERBATIM)
  add_custom_target(kestrelup_man ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/kestrelup.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/kestrelup.1.gz DESTINATION ${KESTREL_SYSTEM_DATADIR}/man/man1)
endif()
if(TARGET update)
  install(TARGETS update RUNTIME DESTINATION .)
endif()
install(TARGETS tovrek RUNTIME DESTINATION tovrek)
# Run through wine with the vendor's btapi.dll; wine needs no execute bit.
if(KESTREL_TOVREK_EXE)
  install(FILES ${KESTREL_TOVREK_EXE} DESTINATION tovrek)
endif()
# The maker's second flashing program is installed there by hand.
install(DIRECTORY DESTINATION VELD)

# The icon at each size a desktop asks for, and one that scales.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${packaging}/icons/kestrelup-${size}.png
    DESTINATION ${KESTREL_SYSTEM_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kestrelup.png)
endforeach()
install(FILES ${packaging}/icons/kestrelup.svg DESTINATION ${KESTREL_SYSTEM_DATADIR}/icons/hicolor/scalable/apps)
# The udev rule and the metainfo's modaliases name the USB ids of the supported-device
# table, written from it at build time: a new row needs no edit here.
if(TARGET kestrel_device_ids AND NOT WIN32)
  set(KESTREL_MODALIASES "@KESTREL_MODALIASES@")  # left for kestrel_device_ids
  configure_file(${packaging}/kestrelup.metainfo.xml.in ${CMAKE_BINARY_DIR}/packaging/metainfo.xml.in @ONLY)
  set(device_lists ${CMAKE_BINARY_DIR}/packaging/70-kestrelup.rules
    ${CMAKE_BINARY_DIR}/packaging/${KESTREL_APP_ID}.metainfo.xml)
  add_custom_command(OUTPUT ${device_lists}
    COMMAND kestrel_device_ids udev ${CMAKE_BINARY_DIR}/packaging/70-kestrelup.rules
    COMMAND kestrel_device_ids metainfo ${CMAKE_BINARY_DIR}/packaging/metainfo.xml.in
      ${CMAKE_BINARY_DIR}/packaging/${KESTREL_APP_ID}.metainfo.xml
    DEPENDS kestrel_device_ids ${CMAKE_BINARY_DIR}/packaging/metainfo.xml.in VERBATIM)
  add_custom_target(kestrel_device_lists ALL DEPENDS ${device_lists})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/70-kestrelup.rules DESTINATION ${KESTREL_UDEV_RULESDIR})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${KESTREL_APP_ID}.metainfo.xml DESTINATION ${KESTREL_SYSTEM_DATADIR}/metainfo)
endif()
# The entry names the launcher by its absolute path, known only once the prefix is.
install(CODE "
  set(KESTREL_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/bin/kestrelup\")
  configure_file(\"${packaging}/kestrelup.desktop.in\"
    \"\$ENV{DESTDIR}${KESTREL_SYSTEM_DATADIR}/applications/${KESTREL_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}${KESTREL_SYSTEM_DATADIR}/applications/${KESTREL_APP_ID}.desktop\")
")

# What Debian asks of every package: the copyright and changelog in its doc folder,
# and the lintian tags kept on purpose, each with its reason.
set(KESTREL_DOCDIR ${KESTREL_SYSTEM_DATADIR}/doc/kestrelup)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${packaging}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${packaging}/changelog VERBATIM)
add_custom_target(kestrel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${packaging}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${KESTREL_DOCDIR})
install(FILES ${packaging}/kestrelup.lintian-overrides DESTINATION ${KESTREL_SYSTEM_DATADIR}/lintian/overrides
  RENAME kestrelup)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware upgrade tool for Norvo USB audio devices")
# The extended description a software centre shows under the summary. CPack puts the summary first and indents these lines; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kestrelup upgrades the firmware of Norvo USB audio devices, DACs and headphone
amplifiers with a USB HID interface. It lists the connected device, reads its
firmware version, and flashes a firmware file chosen on disk or the newest
release offered by Norvo's release server, following the flash with a
progress bar and a time-stamped log. It can also restart the device.

The package holds the windowed tool, the console flasher tovrek that drives
the chip vendor's library (natively, or as tovrek.exe through wine with the
vendor's Windows library, which the user brings), a desktop entry, AppStream
metadata naming the supported devices, and a udev rule that lets the user at
the seat reach them.")
set(CPACK_PACKAGE_CONTACT "Norvo <support@norvo.example>")
# The package always installs into /opt/kestrelup, whatever prefix a build dir was
# first configured with.
set(KESTREL_PACKAGE_PREFIX /opt/kestrelup CACHE PATH "Program folder of the .deb")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KESTREL_PACKAGE_PREFIX})
set(CPACK_INSTALL_PREFIX ${KESTREL_PACKAGE_PREFIX})
# Part of the package lies outside the prefix (desktop entry, udev rule).
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The Chinese interface needs a font with its glyphs; the vendor's and the maker's
# Windows flashing files run through wine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, wine")
# dpkg-shlibdeps finds the packages of the libraries the programs link. The flash
# history's SQLite driver is a Qt plugin loaded at run time, which it cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The console program: in the program folder, linked onto the PATH (it finds its folder
# through the link), with a man page made from its --help and bash completion.
if(TARGET kestrelup-cli)
  set(KESTREL_SYSTEM_BINDIR /usr/bin CACHE PATH "Where the programs' links on the PATH go")
  install(TARGETS kestrelup-cli RUNTIME DESTINATION .)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/kestrelup-cli\" \"\$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}/kestrelup-cli\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}${KESTREL_SYSTEM_BINDIR}/kestrelup-cli\")
  ")

  find_program(KESTREL_HELP2MAN help2man)
  if(NOT KESTREL_HELP2MAN)
    message(FATAL_ERROR "help2man not found: install it (scripts/install-deps.sh)")
  endif()
  set(cli_man ${CMAKE_BINARY_DIR}/packaging/kestrelup-cli.1)
  # The page is English whatever the builder's locale or the language saved beside the
  # built program: help2man runs a copy in a folder of its own (no saved settings) under
  # the C locale.
  set(cli_man_run ${CMAKE_BINARY_DIR}/packaging/man-run)
  add_custom_command(OUTPUT ${cli_man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cli_man_run}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrelup-cli> ${cli_man_run}/kestrelup-cli
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANG=C LANGUAGE=C
      ${KESTREL_HELP2MAN} --no-info --section 1
      --name "upgrade the firmware of Norvo USB audio devices from a terminal"
      --include ${packaging}/kestrelup-cli.h2m
      --output ${cli_man} ${cli_man_run}/kestrelup-cli
    # The help's exit table is the page's EXIT STATUS.
    COMMAND sed -i "s/^\\.SS \"Exit status:\"$/.SH \"EXIT STATUS\"/" ${cli_man}
    COMMAND gzip -9nf ${cli_man}
    DEPENDS kestrelup-cli ${packaging}/kestrelup-cli.h2m
    VERBATIM)
  add_custom_target(kestrelup_cli_man ALL DEPENDS ${cli_man}.gz)
  install(FILES ${cli_man}.gz DESTINATION ${KESTREL_SYSTEM_DATADIR}/man/man1)
  install(FILES ${packaging}/kestrelup-cli.bash DESTINATION ${KESTREL_SYSTEM_DATADIR}/bash-completion/completions
    RENAME kestrelup-cli)

  # An upgrade on a schedule, shipped disabled: `systemctl enable --now kestrelup-upgrade.timer`.
  set(KESTREL_SYSTEMD_UNITDIR /lib/systemd/system CACHE PATH "Where systemd reads package units")
  configure_file(${packaging}/kestrelup-upgrade.service.in ${CMAKE_BINARY_DIR}/packaging/kestrelup-upgrade.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/kestrelup-upgrade.service ${packaging}/kestrelup-upgrade.timer
    DESTINATION ${KESTREL_SYSTEMD_UNITDIR})
endif()

# The machine's flash lock, owned by root from boot on (and from the package's
# installation on, through postinst).
set(KESTREL_TMPFILES_DIR /usr/lib/tmpfiles.d CACHE PATH "Where systemd-tmpfiles reads package entries")
install(FILES ${packaging}/kestrelup.tmpfiles DESTINATION ${KESTREL_TMPFILES_DIR} RENAME kestrelup.conf)
