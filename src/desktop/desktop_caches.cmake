# What the install does to the folders around the files it lists, for the
# uninstall to undo: the desktop's caches it brings up to date and the folders
# it makes. Included by the install's own code and by uninstall.cmake.

# The files update-mime-database writes at the top of a MIME folder; the type
# files it writes beside them are in one folder per media type.
set(BRELVA_MIME_CACHE_FILES aliases generic-icons globs globs2 icons magic mime.cache subclasses treemagic types
                            version XMLnamespaces)

# Runs the program `tool` with `arguments` when it is on the system.
function(brelva_run_cache_tool tool)
  find_program(found_${tool} ${tool})
  if(found_${tool})
    execute_process(COMMAND ${found_${tool}} ${ARGN} RESULT_VARIABLE ignored)
  endif()
endfunction()

# Brings the MIME, desktop-entry and icon caches of DATADIR up to date with
# what the folder holds now. A cache left describing nothing (its folder holds
# none of the files it is made from) is removed instead of made again, so that
# an uninstall of the only program there leaves no cache behind.
function(brelva_refresh_caches datadir)
  set(mime "${datadir}/mime")
  if(IS_DIRECTORY "${mime}")
    file(GLOB packages "${mime}/packages/*.xml")
    if(packages)
      brelva_run_cache_tool(update-mime-database "${mime}")
    else()
      foreach(name ${BRELVA_MIME_CACHE_FILES})
        file(REMOVE "${mime}/${name}")
      endforeach()
      # Without packages every type file is one the tool made.
      file(GLOB media LIST_DIRECTORIES true "${mime}/*")
      foreach(folder ${media})
        if(IS_DIRECTORY "${folder}" AND NOT folder STREQUAL "${mime}/packages")
          file(GLOB types "${folder}/*.xml")
          if(types)
            file(REMOVE ${types})
          endif()
        endif()
      endforeach()
    endif()
  endif()

  set(applications "${datadir}/applications")
  if(IS_DIRECTORY "${applications}")
    file(GLOB_RECURSE entries "${applications}/*.desktop")
    if(entries)
      brelva_run_cache_tool(update-desktop-database -q "${applications}")
    else()
      file(REMOVE "${applications}/mimeinfo.cache")
    endif()
  endif()

  set(hicolor "${datadir}/icons/hicolor")
  if(IS_DIRECTORY "${hicolor}")
    file(GLOB_RECURSE icons "${hicolor}/*")
    list(FILTER icons EXCLUDE REGEX "/(icon-theme\\.cache|index\\.theme)$")
    if(icons)
      brelva_run_cache_tool(gtk-update-icon-cache -q -t -f "${hicolor}")
    else()
      file(REMOVE "${hicolor}/icon-theme.cache")
    endif()
  endif()
endfunction()

# Writes RECORD, a CMake file for uninstall.cmake: the data folder, whether the
# caches were brought up to date (not for an install staged into DESTDIR,
# whose package scripts do that where it lands), and the folders the install
# is about to make: each folder of FOLDERS (relative to PREFIX) and above it
# that does not exist yet. Called before the first file is installed. Folders
# an earlier install into the same place made are kept in the record.
function(brelva_record_install record prefix datadir)
  set(destdir "$ENV{DESTDIR}")
  set(created)
  if(EXISTS "${record}")
    include("${record}")
    if(BRELVA_INSTALLED_DESTDIR STREQUAL destdir AND BRELVA_INSTALLED_PREFIX STREQUAL prefix)
      set(created ${BRELVA_CREATED_FOLDERS})
    endif()
  endif()
  foreach(relative ${ARGN})
    cmake_path(SET folder NORMALIZE "${prefix}/${relative}")
    string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
    while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
      if(NOT IS_DIRECTORY "${destdir}${folder}")
        list(APPEND created "${folder}")
      endif()
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL folder)
        break()
      endif()
      set(folder "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  set(refreshed OFF)
  if(destdir STREQUAL "")
    set(refreshed ON)
  endif()
  file(WRITE "${record}"
       "set(BRELVA_INSTALLED_DESTDIR [==[${destdir}]==])\n"
       "set(BRELVA_INSTALLED_PREFIX [==[${prefix}]==])\n"
       "set(BRELVA_INSTALLED_DATADIR [==[${datadir}]==])\n"
       "set(BRELVA_CACHES_REFRESHED ${refreshed})\n"
       "set(BRELVA_CREATED_FOLDERS [==[${created}]==])\n")
endfunction()
