# Removes every file `cmake --install` put in place, as install_manifest.txt
# in the build directory lists it, then the folders of our own it leaves
# empty: the doc folder and its examples, never bin/ or man1/.
#
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P cmake/uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (it is written by make install)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders "")
foreach(f IN LISTS installed)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(EXISTS "${f}")
      message(FATAL_ERROR "Could not remove ${f}")
    endif()
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  while(dir MATCHES "/doc/brimlet(/|$)")
    list(APPEND folders "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
# Deepest first, so a folder is empty once its folders are gone.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(d IN LISTS folders)
  file(GLOB left "${d}/*")
  if(IS_DIRECTORY "${d}" AND NOT left)
    file(REMOVE_RECURSE "${d}")
  endif()
endforeach()
