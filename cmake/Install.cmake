# What `cmake --install` puts beside the executable (installed to sbin by the
# top-level CMakeLists.txt): the drain helper (kept for one release, for the
# crontabs and scripts that name it: it hands over to zorvin --drain), the
# manual pages, README.Debian, the licence and the change logs (CHANGELOG.md
# and the Debian changelog made from it), the example working directory, the
# systemd units, the sysusers.d and tmpfiles.d entries and the crontab
# example. Paths follow GNUInstallDirs (included by the top-level
# CMakeLists.txt); the Debian package (cmake/Package.cmake) is made of exactly
# these files under /usr.

set(ZORVIN_SPOOL_DIR /var/spool/zorvin CACHE PATH
  "The working directory the systemd units, the crontab and the tmpfiles.d entry name")
set(ZORVIN_SPOOL_MODE 0750 CACHE STRING "The mode the tmpfiles.d entry gives the spool directory")
set(ZORVIN_USER zorvin CACHE STRING
  "The system user that the units run zorvin as and that owns the spool directory")
# Who answers for a package built from this tree: its Maintainer field and the
# signer of its Debian changelog (cmake/Package.cmake). The default names no
# one and no real address (.invalid is reserved, RFC 2606): a packager who
# hands the package on sets it, -DZORVIN_MAINTAINER="Name <address>".
set(ZORVIN_MAINTAINER "zorvin local build <local-build@zorvin.invalid>" CACHE STRING
  "Maintainer of the Debian package and signer of its changelog: Name <address>")
if(NOT ZORVIN_MAINTAINER MATCHES "^[^<>,]*[^<>, ] <[^<>@ ]+@[^<> ]+>$")
  message(FATAL_ERROR "ZORVIN_MAINTAINER is '${ZORVIN_MAINTAINER}': "
    "it must read 'Name <address>', one name and one address, as Debian's Maintainer field does")
endif()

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

# The Debian changelog, made from CHANGELOG.md as it stands at build time: one
# entry for each released version, newest first, signed by ZORVIN_MAINTAINER
# (cmake/debian/changelog.awk). Debian's tools read it (dpkg-parsechangelog);
# CHANGELOG.md stays beside it as changelog.gz, the change log of the program.
find_program(ZORVIN_AWK NAMES awk mawk gawk REQUIRED)
set(zorvin_debian_changelog ${PROJECT_BINARY_DIR}/debian-changelog/changelog.Debian)
add_custom_command(OUTPUT ${zorvin_debian_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian-changelog
  COMMAND ${ZORVIN_AWK} -v package=${PROJECT_NAME} -v maintainer=${ZORVIN_MAINTAINER}
    -f ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.awk ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    > ${zorvin_debian_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.awk
  COMMENT "Writing the Debian changelog from CHANGELOG.md"
  VERBATIM)
zorvin_gzip(${zorvin_debian_changelog} changelog.Debian ${CMAKE_INSTALL_DOCDIR})
if(zorvin_compressed)
  add_custom_target(zorvin_compressed_docs ALL DEPENDS ${zorvin_compressed})
endif()

# What the administrator reads first: the operator's commands, and how to let
# the mail system into the spool. It names the spool, its mode and its user
# as this build sets them.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/README.Debian.in ${zorvin_doc_build_dir}/README.Debian @ONLY)
install(FILES ${zorvin_doc_build_dir}/README.Debian DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence under the name Debian gives it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The example working directory: its CR LF files are copied byte for byte.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The service units and the crontab name the installed program by its full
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
# zorvin.service watches the spool (the package enables it); zorvin-drain.timer
# and the zorvin-drain.service it starts poll it instead.
install(FILES ${zorvin_generated_dir}/zorvin.service ${zorvin_generated_dir}/zorvin-drain.service
  ${PROJECT_SOURCE_DIR}/contrib/zorvin-drain.timer
  DESTINATION ${ZORVIN_SYSTEMD_UNIT_DIR})
install(FILES ${zorvin_generated_dir}/zorvin.sysusers
  DESTINATION ${ZORVIN_SYSUSERS_DIR} RENAME zorvin.conf)
install(FILES ${zorvin_generated_dir}/zorvin.tmpfiles
  DESTINATION ${ZORVIN_TMPFILES_DIR} RENAME zorvin.conf)
install(FILES ${zorvin_generated_dir}/zorvin.crontab
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/contrib)

# For programs and shells: the JSON Schema of zorvin --queue --json (the one
# description of the listing, which the tests check real listings against),
# and the bash completion of the options and of the request names of the
# spool and of hold/, where bash-completion loads it on demand.
install(FILES ${PROJECT_SOURCE_DIR}/docs/queue-listing.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvin)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/zorvin.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zorvin)
