# What `cmake --install` puts beside the executable: the manual page, the
# drain helper, the example working directory and the scheduling examples.
# Paths follow GNUInstallDirs (included by the top-level CMakeLists.txt).
install(FILES ${PROJECT_SOURCE_DIR}/docs/zorvin.8 ${PROJECT_SOURCE_DIR}/docs/zorvin-drain.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/zorvin-drain
  DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/contrib)
