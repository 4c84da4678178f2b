# The command surface (no GTK) and the hosts that carry it.
file(GLOB APP_COMMAND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/command.cpp
  ${CMAKE_SOURCE_DIR}/src/app/registry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/runtime.cpp)
add_library(quorvane_commands STATIC ${APP_COMMAND_SOURCES})
target_link_libraries(quorvane_commands PUBLIC quorvane_core)
target_link_libraries(quorvane_tests PRIVATE quorvane_commands)

# The embedded page and the display-free parts of the platform layer.
include(${CMAKE_SOURCE_DIR}/cmake/page.cmake)

# The desktop application: GTK 3 + WebKitGTK 4.1.
if(QUORVANE_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_executable(quorvane
    ${CMAKE_SOURCE_DIR}/src/app/main.cpp
    ${CMAKE_SOURCE_DIR}/src/app/startup.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/window_host.cpp)
  target_link_libraries(quorvane PRIVATE quorvane_platform quorvane_commands PkgConfig::WEBKITGTK PkgConfig::GTK3)

  # The real window under a virtual display, driven from the page.
  add_test(NAME window_gui COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gui/window_test.sh $<TARGET_FILE:quorvane>)
  set_tests_properties(window_gui PROPERTIES LABELS gui TIMEOUT 300)
endif()
