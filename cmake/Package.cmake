# The Debian package: `cmake --build BUILD --target package` (or cpack in
# BUILD; scripts/build-package does both steps) makes
# BUILD/zorvin_<version>_<arch>.deb of what `cmake --install` puts under /usr
# (see cmake/Install.cmake), compiled and linked with Debian's hardening flags
# (dpkg-buildflags, hardening=+all), which scripts/build-package passes to the
# configure step. tests/package/check-package checks it.

# The same source makes the same package, byte for byte, wherever it is
# checked out and built (two builds compared by check-package):
#  - the compiler writes the source and build directories as "." into what it
#    makes: the file names that failure locations are taken from
#    (__builtin_FILE; the program prints a hash of the base name alone, which
#    this leaves as it was) and the debug information. The build directory's
#    map comes last, so that it wins for a build directory inside the source;
#  - every file in the package carries SOURCE_DATE_EPOCH as its time (CPack
#    takes it from the environment; scripts/build-package sets it from the last
#    commit), the compressed files carry none (gzip -n), and CPack makes the
#    owners root and the order that of the names;
#  - every directory is rwxr-xr-x whatever the builder's umask
#    (cmake/debian/directory-modes.cmake), and scripts/build-package packs
#    under umask 022, the modes CPack gives the members of the archive.
option(ZORVIN_RELATIVE_PATHS "Write the source and build directories as . into the objects" ON)
if(ZORVIN_RELATIVE_PATHS)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvin)
set(CPACK_PACKAGE_VENDOR "The zorvin authors")
# Who answers for this build of the package: ZORVIN_MAINTAINER (cmake/Install.cmake),
# which also signs the Debian changelog.
set(CPACK_PACKAGE_CONTACT "${ZORVIN_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended mail-service batch program: multi-send and mailing lists")
set(CPACK_PACKAGE_DESCRIPTION
"zorvin works beside a mail system, in a spool directory: the mail system
drops request files there, and each run of zorvin handles one of them,
appends the messages it makes to the queue file MAIL.IN for the mail system
to collect, and ends. It offers two services: multi-send (one message to
many named recipients) and a list service (one message to every member of a
standing list), with their texts in six languages.

The package holds the program; zorvin.service, enabled and started when
the package is installed, which serves the requests in ${ZORVIN_SPOOL_DIR}
as they arrive, as the system user ${ZORVIN_USER}; zorvin-drain.timer,
which serves them every minute instead, for sites that prefer polling; the
drain helper zorvin-drain, kept for the crontabs that name it; and an
example working directory.")

# The file name Debian gives a package: zorvin_1.4.0_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the libraries of the program, as dpkg-shlibdeps (dpkg-dev) finds
# them; CPack needs file(1) for this too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Installed under /usr with DESTDIR, so that the install-time steps of
# cmake/Install.cmake see the prefix /usr and name /usr/sbin in the units.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/directory-modes.cmake)

# Maintainer scripts: the system user and the spool directory, the units
# handed to systemd through deb-systemd-helper and deb-systemd-invoke, as
# debhelper's dh_installsystemd does. A new unit goes into these lists:
#  - enablable: it has an [Install] section; its enable state is kept across
#    upgrades, a removal masks it and its links go on purge;
#  - enabled: of those, the ones the package enables and starts when it first
#    brings them, as Debian does with the daemon a package installs: the
#    watch. The timer, the polling alternative, is the operator's to enable;
#  - restart: restarted on an upgrade when it runs (try-restart);
#  - stop: stopped when the package is removed, in this order.
# zorvin-drain.service is neither enablable nor restarted: the timer starts
# it, and a drain under way is left to end.
set(ZORVIN_ENABLABLE_UNITS "zorvin.service zorvin-drain.timer")
set(ZORVIN_ENABLED_UNITS "zorvin.service")
set(ZORVIN_RESTART_UNITS "zorvin.service zorvin-drain.timer")
set(ZORVIN_STOP_UNITS "zorvin-drain.timer zorvin-drain.service zorvin.service")
set(zorvin_control_dir ${PROJECT_BINARY_DIR}/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in ${zorvin_control_dir}/${script}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zorvin_control_dir}/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
