# Install rules: the app folder under <prefix>/lib/tamsel (the executable finds python/, daemon/
# and bundles/ beside itself; the daemon's launcher finds libexec/), a tamsel command on the PATH,
# the manual page and the desktop integration files. `make deb` installs with these into the package's tree.
include(GNUInstallDirs)
# Not CMAKE_INSTALL_LIBDIR: that is the multiarch folder for shared libraries on Debian, and
# the app folder is the program's own, as /usr/lib/<package> is.
set(_app_dir lib/tamsel)
set(_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(_app_id com.orvo.quor.next)

install(TARGETS tamsel RUNTIME DESTINATION ${_app_dir})
install(TARGETS tamsel_web_process LIBRARY DESTINATION ${_app_dir}/web-extensions)
install(FILES ${CMAKE_SOURCE_DIR}/VERSION DESTINATION ${_app_dir})
install(PROGRAMS ${_packaging}/daemon-python.sh DESTINATION ${_app_dir}/python/bin RENAME python3)
install(TARGETS sandbox_exec RUNTIME DESTINATION ${_app_dir}/libexec)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/daemon/quord DESTINATION ${_app_dir}/daemon
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        FILES_MATCHING PATTERN "*.py"
        PATTERN "__pycache__" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bundles/ DESTINATION ${_app_dir}/bundles
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        PATTERN ".*" EXCLUDE)

install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"../${_app_dir}/tamsel\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tamsel\" SYMBOLIC)
")

install(FILES ${_packaging}/tamsel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_packaging}/${_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/${_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png 512x512:icon.png)
  string(REPLACE ":" ";" _parts ${_icon})
  list(GET _parts 0 _size)
  list(GET _parts 1 _file)
  install(FILES ${_packaging}/icons/${_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME ${_app_id}.png)
endforeach()
