# What `cmake --install` puts beside the executable (installed to sbin by the
# top-level CMakeLists.txt): the drain helper, the manual pages, the licence
# and the change log, the example working directory, the systemd units, the
# sysusers.d and tmpfiles.d entries and the crontab example. Paths follow
# GNUInstallDirs (included by the top-level CMakeLists.txt); the Debian
# package (cmake/Package.cmake) is made of exactly these files under /usr.

set(ZORVIN_SPOOL_DIR /var/spool/zorvin CACHE PATH
  "The working directory the systemd units, the crontab and the tmpfiles.d entry name")
set(ZORVIN_SPOOL_MODE 0750 CACHE STRING "The mode the tmpfiles.d entry gives the spool directory")
set(ZORVIN_USER zorvin CACHE STRING
  "The system user that the units run zorvin as and that owns the spool directory")

# Where systemd looks under a prefix (/usr/lib/..., /usr/local/lib/...): not
# CMAKE_INSTALL_LIBDIR, which may name a multiarch directory.
set(ZORVIN_SYSTEMD_UNIT_DIR lib/systemd/system)
set(ZORVIN_SYSUSERS_DIR lib/sysusers.d)
set(ZORVIN_TMPFILES_DIR lib/tmpfiles.d)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/zorvin-drain
  DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Manual pages and the change log go out gzipped, as Debian ships them
# (-n: no name or time stamp inside, so that every build gives the same bytes).
find_program(ZORVIN_GZIP gzip)
set(zorvin_doc_build_dir ${PROJECT_BINARY_DIR}/doc)
set(zorvin_compressed)
function(zorvin_gzip source name destination)
  if(ZORVIN_GZIP)
    add_custom_command(OUTPUT ${zorvin_doc_build_dir}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${zorvin_doc_build_dir}/${name}
      COMMAND ${ZORVIN_GZIP} -9nf ${zorvin_doc_build_dir}/${name}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    install(FILES ${zorvin_doc_build_dir}/${name}.gz DESTINATION ${destination})
    set(zorvin_compressed ${zorvin_compressed} ${zorvin_doc_build_dir}/${name}.gz PARENT_SCOPE)
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
  endif()
endfunction()
zorvin_gzip(${PROJECT_SOURCE_DIR}/docs/zorvin.8 zorvin.8 ${CMAKE_INSTALL_MANDIR}/man8)
zorvin_gzip(${PROJECT_SOURCE_DIR}/docs/zorvin-drain.8 zorvin-drain.8 ${CMAKE_INSTALL_MANDIR}/man8)
zorvin_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog ${CMAKE_INSTALL_DOCDIR})
if(zorvin_compressed)
  add_custom_target(zorvin_compressed_docs ALL DEPENDS ${zorvin_compressed})
endif()

# The licence under the name Debian gives it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The example working directory: its CR LF files are copied byte for byte.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The service unit and the crontab name the installed drain helper by its full
# path, so they are made when the prefix is known: at install time, for the
# prefix of `cmake --install --prefix` (or CPack's /usr), from the templates in
# contrib/. The install rules below copy what this step writes.
set(zorvin_generated_dir ${PROJECT_BINARY_DIR}/contrib)
install(CODE "
  set(ZORVIN_CONTRIB_DIR [[${PROJECT_SOURCE_DIR}/contrib]])
  set(ZORVIN_GENERATED_DIR [[${zorvin_generated_dir}]])
  set(ZORVIN_SBINDIR [[${CMAKE_INSTALL_SBINDIR}]])
  set(ZORVIN_SPOOL_DIR [[${ZORVIN_SPOOL_DIR}]])
  set(ZORVIN_SPOOL_MODE [[${ZORVIN_SPOOL_MODE}]])
  set(ZORVIN_USER [[${ZORVIN_USER}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/ConfigureForPrefix.cmake]])
")
install(FILES ${zorvin_generated_dir}/zorvin.service ${PROJECT_SOURCE_DIR}/contrib/zorvin.timer
  DESTINATION ${ZORVIN_SYSTEMD_UNIT_DIR})
install(FILES ${zorvin_generated_dir}/zorvin.sysusers
  DESTINATION ${ZORVIN_SYSUSERS_DIR} RENAME zorvin.conf)
install(FILES ${zorvin_generated_dir}/zorvin.tmpfiles
  DESTINATION ${ZORVIN_TMPFILES_DIR} RENAME zorvin.conf)
install(FILES ${zorvin_generated_dir}/zorvin.crontab
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/contrib)
