# Run by CPack once the package's files are in place and before they are
# packed (CPACK_PRE_BUILD_SCRIPTS, cmake/Package.cmake): every directory of the
# package is rwxr-xr-x. CMake makes them with the builder's umask, and a
# package built under umask 077 would otherwise install directories such as
# /usr/share/doc/zorvin that only root may enter.
file(GLOB_RECURSE zorvin_entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${zorvin_entries})
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
