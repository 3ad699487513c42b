# Installs the build into a scratch prefix, then builds a small consumer
# against it twice: through find_package(uipack) and through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
# With the tool comes its manual page.
if(EXISTS ${BUILD_DIR}/tools/uipack AND NOT EXISTS ${prefix}/share/man/man1/uipack.1)
  message(FATAL_ERROR "the tool is installed without its manual page share/man/man1/uipack.1")
endif()
# The installed tool carries the library's code: it starts from its prefix,
# moved or not, and loads no libuipack at all.
if(EXISTS ${prefix}/bin/uipack)
  set(moved ${WORK_DIR}/moved)
  file(RENAME ${prefix} ${moved})
  execute_process(COMMAND env -u LD_LIBRARY_PATH ldd ${moved}/bin/uipack
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "libuipack")
    message(FATAL_ERROR "the installed tool loads a uipack library:\n${out}")
  endif()
  execute_process(COMMAND env -u LD_LIBRARY_PATH ${moved}/bin/uipack version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed tool does not start:\n${out}")
  endif()
  file(RENAME ${moved} ${prefix})
endif()

foreach(mode cmake pkgconfig)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/${mode}
      -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DMODE=${mode}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${mode} consumer failed:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${mode}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${mode} consumer failed:\n${out}")
  endif()
  execute_process(COMMAND ${WORK_DIR}/${mode}/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${mode} consumer failed: ${out}")
  endif()
  message(STATUS "${mode}: ${out}")
endforeach()
