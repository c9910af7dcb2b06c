# Run by cpack on the staged files, before it packs them. Folders that cpack makes on its way are
# made with mkdir, which the builder's umask reduces (umask 077 would give 0700); every folder
# in the package is 0755 here, as Debian wants it, whatever the umask.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(APPEND folders "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(changed 0)
foreach(folder ${folders})
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    math(EXPR changed "${changed} + 1")
  endif()
endforeach()
if(changed EQUAL 0)
  message(FATAL_ERROR "no folder staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
