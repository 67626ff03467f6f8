# cmake -DMANIFEST=<install_manifest.txt> -P uninstall.cmake: removes every
# file the last install listed, under $DESTDIR when it is set (the manifest
# lists the paths without it), and nothing else.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run make install first).")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file ${files})
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
