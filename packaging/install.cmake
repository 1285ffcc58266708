# Install rules: the app folder under <prefix>/lib/tamsel (the executable finds its python/ and
# bundles/ beside itself), a tamsel command on the PATH, and the desktop integration files.
include(GNUInstallDirs)
set(_app_dir ${CMAKE_INSTALL_LIBDIR}/tamsel)
set(_packaging ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS tamsel RUNTIME DESTINATION ${_app_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bundles/ DESTINATION ${_app_dir}/bundles)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/daemon/quord DESTINATION ${_app_dir}/daemon
        PATTERN "__pycache__" EXCLUDE)

# The daemon's interpreter: a virtual environment over the system Python with the installed
# daemon on its path, made where the files land.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_app_dir}\")
  execute_process(COMMAND /usr/bin/python3 -m venv --system-site-packages --without-pip \"\${_root}/python\"
                  RESULT_VARIABLE _venv)
  if(NOT _venv EQUAL 0)
    message(FATAL_ERROR \"could not create the daemon's Python environment in \${_root}/python\")
  endif()
  execute_process(COMMAND /usr/bin/python3 -c \"import sysconfig; print(sysconfig.get_python_version())\"
                  OUTPUT_VARIABLE _pyver OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(WRITE \"\${_root}/python/lib/python\${_pyver}/site-packages/tamsel-daemon.pth\"
       \"\${CMAKE_INSTALL_PREFIX}/${_app_dir}/daemon\\n\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"../${_app_dir}/tamsel\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tamsel\" SYMBOLIC)
")

install(FILES ${_packaging}/com.orvo.quor.next.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/com.orvo.quor.next.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png 512x512:icon.png)
  string(REPLACE ":" ";" _parts ${_icon})
  list(GET _parts 0 _size)
  list(GET _parts 1 _file)
  install(FILES ${_packaging}/icons/${_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME com.orvo.quor.next.png)
endforeach()
