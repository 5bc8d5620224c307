# The distribution folder that the installer runs in, laid out by
#
#   cmake --install <build folder> --prefix <distribution folder>
#
# (scripts/dist builds a release and does this):
#
#   install  uninstall  install.yaml  my.ini.template
#   redis/redis.windows.conf
#   morvane/morvane  morvane/config.tpl.yaml  morvane/resource/...
#
# install.yaml is the annotated sample of the installer's settings, every key
# commented out at its default; a folder that has one keeps it. The tests and
# benchmarks install nothing.

install(PROGRAMS $<TARGET_FILE:morvane_install> DESTINATION . RENAME install)
install(PROGRAMS $<TARGET_FILE:morvane_uninstall> DESTINATION . RENAME uninstall)
install(FILES ${PROJECT_SOURCE_DIR}/resource/install/my.ini.template DESTINATION .)
# The operator's settings of a folder that has them are kept.
install(CODE "
  if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/install.yaml\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/resource/install/install.yaml\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/resource/install/redis.windows.conf DESTINATION redis)
install(TARGETS morvane RUNTIME DESTINATION morvane)
install(FILES ${PROJECT_SOURCE_DIR}/resource/install/config.tpl.yaml DESTINATION morvane)
# The server's resources: languages, mail and page templates, the access-policy
# files. The installer's own templates are placed above, not here.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resource/ DESTINATION morvane/resource
        PATTERN install EXCLUDE)
