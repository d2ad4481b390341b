# Writes again the desktop's cache of the MIME types each entry of an applications folder takes
# (mimeinfo.cache). GIO reads the types from it alone: without it, file managers' "Open With",
# gio open and xdg-open on GNOME offer an installed entry for no file and pass it no link.
# A package leaves this to its triggers, so nothing is done when DESTDIR is set.
function(korvo_refresh_desktop_database folder)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT IS_DIRECTORY "${folder}")
    return()
  endif()
  find_program(korvo_update_desktop_database update-desktop-database)
  if(NOT korvo_update_desktop_database)
    message(STATUS "update-desktop-database was not found: ${folder}/mimeinfo.cache is not refreshed")
    return()
  endif()
  file(GLOB_RECURSE entries "${folder}/*.desktop")
  if(entries)
    execute_process(COMMAND ${korvo_update_desktop_database} -q "${folder}")
  else()
    # Nothing left to list: the cache goes with the last entry.
    file(REMOVE "${folder}/mimeinfo.cache")
  endif()
endfunction()
