# cmake -DMANIFEST=<install_manifest.txt> [-DRECORD=<install_record.cmake>]
# -P uninstall.cmake: removes every file the last install listed, under
# $DESTDIR when it is set (the manifest lists the paths without it), brings
# the caches the install refreshed up to date again, and removes the folders
# the install made once they are empty; nothing else. RECORD is what the
# install wrote beside the manifest (see desktop_caches.cmake).
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run make install first).")
endif()
if(NOT DEFINED RECORD)
  get_filename_component(manifest_dir "${MANIFEST}" DIRECTORY)
  set(RECORD "${manifest_dir}/install_record.cmake")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/desktop_caches.cmake")

file(STRINGS "${MANIFEST}" files)
foreach(file ${files})
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

if(NOT EXISTS "${RECORD}")
  message(STATUS "No record of the install at ${RECORD}: its caches and folders are left as they are.")
  return()
endif()
include("${RECORD}")
if(BRELVA_CACHES_REFRESHED)
  brelva_refresh_caches("$ENV{DESTDIR}${BRELVA_INSTALLED_DATADIR}")
endif()
# Deepest first: a folder sorts after every folder above it.
set(folders ${BRELVA_CREATED_FOLDERS})
list(SORT folders ORDER DESCENDING)
foreach(folder ${folders})
  set(folder "$ENV{DESTDIR}${folder}")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    # rmdir removes only an empty folder: anything another program put there stays.
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE ignored ERROR_QUIET)
  endif()
endforeach()
file(REMOVE "${RECORD}")
