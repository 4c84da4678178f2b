# The command surface (no GTK) and the hosts that carry it.
file(GLOB APP_COMMAND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/command.cpp
  ${CMAKE_SOURCE_DIR}/src/app/registry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/runtime.cpp)
add_library(quorvane_commands STATIC ${APP_COMMAND_SOURCES})
target_link_libraries(quorvane_commands PUBLIC quorvane_core)
target_link_libraries(quorvane_tests PRIVATE quorvane_commands)
