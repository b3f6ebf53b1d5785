# Run by `cmake --install` (see cmake/Install.cmake), where
# CMAKE_INSTALL_PREFIX is the prefix being installed to: fills the templates
# of contrib/ with the full path of the program, the spool directory and the
# user, into ZORVIN_GENERATED_DIR.
if(IS_ABSOLUTE "${ZORVIN_SBINDIR}")
  set(ZORVIN_SBINDIR_FULL "${ZORVIN_SBINDIR}")
else()
  set(ZORVIN_SBINDIR_FULL "${CMAKE_INSTALL_PREFIX}/${ZORVIN_SBINDIR}")
endif()
# The templates say @ZORVIN_SBINDIR@ for the full path.
set(ZORVIN_SBINDIR "${ZORVIN_SBINDIR_FULL}")
# The sandbox of the service units (contrib/service-sandbox.in), filled in
# first, less its own ## comment lines; a service template names it
# @ZORVIN_SERVICE_SANDBOX@.
file(READ "${ZORVIN_CONTRIB_DIR}/service-sandbox.in" ZORVIN_SERVICE_SANDBOX)
string(REGEX REPLACE "##[^\n]*\n" "" ZORVIN_SERVICE_SANDBOX "${ZORVIN_SERVICE_SANDBOX}")
string(REGEX REPLACE "\n$" "" ZORVIN_SERVICE_SANDBOX "${ZORVIN_SERVICE_SANDBOX}")
string(CONFIGURE "${ZORVIN_SERVICE_SANDBOX}" ZORVIN_SERVICE_SANDBOX @ONLY)
foreach(name zorvin.service zorvin-drain.service zorvin.crontab zorvin.sysusers zorvin.tmpfiles)
  configure_file("${ZORVIN_CONTRIB_DIR}/${name}.in" "${ZORVIN_GENERATED_DIR}/${name}" @ONLY)
endforeach()
