# The install layout beyond the programs, and the packages CPack makes from it: a Debian package on
# Linux, an NSIS installer on Windows and a drag-and-drop disk image on macOS (`cpack -G ...`).
# Each program's own CMakeLists.txt installs it; this file adds the desktop integration and the
# Qt run-time files, then configures CPack.

set(Q47_APP_ID org.q47dpv.DesktopApp)
set(Q47_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(UNIX AND NOT APPLE)
  # The menu launcher, the icon in every size the menus ask for, and the software-centre entry.
  install(FILES ${Q47_PACKAGING_DIR}/${Q47_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${Q47_PACKAGING_DIR}/${Q47_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${Q47_PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${Q47_PACKAGING_DIR}/icons/q47dpv.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The three file types (.q4g, .vff, .q47s), which the launcher opens.
  install(FILES ${Q47_PACKAGING_DIR}/q47dpv-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME q47dpv.xml)
  # q47dpv-cli's manual page and shell completions, written by the build (cli/CMakeLists.txt).
  if(Q47_CLI_MAN_PAGE)
    install(FILES ${Q47_CLI_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${Q47_CLI_BASH_COMPLETION}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME q47dpv-cli)
    install(FILES ${Q47_CLI_ZSH_COMPLETION}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  endif()
endif()

# Windows and macOS have no system Qt: windeployqt and macdeployqt put the Qt libraries and
# plugins beside each program (in the .app bundle on macOS) when it is installed.
if((WIN32 OR APPLE) AND TARGET q47dpv)
  set_target_properties(q47dpv q47dpv-demo PROPERTIES MACOSX_BUNDLE ON)
  foreach(program q47dpv q47dpv-demo)
    qt_generate_deploy_app_script(TARGET ${program} OUTPUT_SCRIPT deploy_script
                                  NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT ${deploy_script})
  endforeach()
endif()
if(WIN32)
  include(InstallRequiredSystemLibraries)  # the compiler's run-time DLLs
endif()

set(CPACK_PACKAGE_NAME q47dpv)
set(CPACK_PACKAGE_VENDOR "Q47 DPV")
set(CPACK_PACKAGE_CONTACT "Q47 DPV developers <developers@q47dpv.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configure the compass of a Q47 diver propulsion vehicle")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Q47 DPV Desktop App")
set(CPACK_PACKAGE_EXECUTABLES q47dpv "Q47 DPV Desktop App")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR NSIS)
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: q47dpv_<version>_<arch>.deb, its library dependencies found by dpkg-shlibdeps. Qt's
# platform plugins are a separate package that the Qt libraries only recommend.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# CPack puts the summary first; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A desktop utility with which the owner or a service technician of a Q47
diver propulsion vehicle configures the vehicle's compass over a serial
port: the compass settings, the 20 stored GPS locations and firmware
updates through the STM32 serial bootloader.

The package holds the desktop app (q47dpv), the app with a built-in
virtual compass (q47dpv-demo), the command-line companion (q47dpv-cli,
with its manual page and bash and zsh completion) and the virtual
compass on a pseudo-terminal (q47dpv-sim).")

# Windows installer: a Start menu launcher, the CLI on the PATH, an uninstaller.
set(CPACK_NSIS_PACKAGE_NAME "Q47 DPV Desktop App")
set(CPACK_NSIS_DISPLAY_NAME "Q47 DPV Desktop App")
set(CPACK_NSIS_MUI_ICON ${Q47_PACKAGING_DIR}/icons/q47dpv.ico)
set(CPACK_NSIS_MUI_UNIICON ${Q47_PACKAGING_DIR}/icons/q47dpv.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\q47dpv.exe)
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# macOS disk image: the app bundles to drag into Applications.
set(CPACK_DMG_VOLUME_NAME "Q47 DPV")

include(CPack)
