# Desktop entries for the kit's window programs, written at install time so that each names its
# program where it is installed (share/applications/<program>.desktop).
function(wg_install_desktop_entry program name comment)
  install(CODE "
    set(WG_DESKTOP_NAME \"${name}\")
    set(WG_DESKTOP_COMMENT \"${comment}\")
    set(WG_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/program.desktop.in\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\" @ONLY)
    message(STATUS \"Installing: \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\")
  ")
endfunction()

wg_install_desktop_entry(Ventolog "Ventolog"
  "Whorlgate trace viewer: the live traces of the library and the server")
wg_install_desktop_entry(WGHighPerformanceAPIDemo "Whorlgate Transaction Demo"
  "Enroll, validate, verify and identify fingers with the transaction calls")
wg_install_desktop_entry(WhorlgateAPIDemo "Whorlgate API Demo"
  "The basic calls and the live fingerprint image stream")
wg_install_desktop_entry(WGServicesAPIDemo "Whorlgate Extended API Demo"
  "Acquire images and build and match templates in the application")
wg_install_desktop_entry(WGImageCapture "Whorlgate Image Capture"
  "Acquire fingerprint images and save them as bitmap files")
