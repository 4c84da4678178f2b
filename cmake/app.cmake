# The command surface (no GTK) and the hosts that carry it: quorvane_app is
# src/app without its GTK start-up (the table, the calls, the task pool).
file(GLOB APP_COMMAND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/background_sync.cpp
  ${CMAKE_SOURCE_DIR}/src/app/command.cpp
  ${CMAKE_SOURCE_DIR}/src/app/geometry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/local_store.cpp
  ${CMAKE_SOURCE_DIR}/src/app/registry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/runtime.cpp
  ${CMAKE_SOURCE_DIR}/src/app/schema_steps.cpp)
add_library(quorvane_app STATIC ${APP_COMMAND_SOURCES})
target_link_libraries(quorvane_app PUBLIC quorvane_core)
target_link_libraries(quorvane_tests PRIVATE quorvane_app)

# ---- build-time constants ---------------------------------------------------
# The moment of the build (local time) behind build_stamp, fixed when the
# build is configured. Only this generated file changes with it.
string(TIMESTAMP QUORVANE_BUILD_MONTH "%m")
string(TIMESTAMP QUORVANE_BUILD_DAY "%d")
string(TIMESTAMP QUORVANE_BUILD_HOUR "%H")
string(TIMESTAMP QUORVANE_BUILD_MINUTE "%M")
foreach(part MONTH DAY HOUR MINUTE)
  string(REGEX REPLACE "^0([0-9])$" "\\1" QUORVANE_BUILD_${part} "${QUORVANE_BUILD_${part}}")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/build_time.cpp CONTENT
"// Generated when the build is configured. Do not edit.
#include \"base/app_info.h\"

namespace quorvane {
const BuildTime kBuildTime = {@QUORVANE_BUILD_MONTH@, @QUORVANE_BUILD_DAY@, @QUORVANE_BUILD_HOUR@, @QUORVANE_BUILD_MINUTE@};
}  // namespace quorvane
" @ONLY)
target_sources(quorvane_base PRIVATE ${CMAKE_BINARY_DIR}/generated/build_time.cpp)

# ---- the headless test driver -------------------------------------------------
# build/quorvane-invoke NAME [JSON]: one command through the same registry as
# the window, answer on stdout. A development tool; never installed.
add_executable(quorvane-invoke ${CMAKE_SOURCE_DIR}/src/app/invoke_main.cpp)
target_link_libraries(quorvane-invoke PRIVATE quorvane_app)
set_target_properties(quorvane-invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME invoke_driver
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/invoke_test.sh $<TARGET_FILE:quorvane-invoke>)

# Persona saves and question-sheet answers from twenty driver processes at once.
add_test(NAME persona_saves_at_once
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/persona/saves_at_once_test.sh $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(persona_saves_at_once PROPERTIES TIMEOUT 120)

# Secrets saved by several driver processes at once, many rounds: no entry lost.
add_test(NAME secret_saves_at_once
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/mf/secret_saves_at_once_test.sh $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(secret_saves_at_once PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

# Sample installs from several driver processes at once: one goes in, the others are told it is
# in, and the removal leaves the fresh home's rows.
add_test(NAME sample_installs_at_once
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/settei/sample_at_once_test.sh $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(sample_installs_at_once PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# Pipes, device links, links out and NUL names in the user's folders: each
# command answers in time (the script limits every call; TIMEOUT backs it).
add_test(NAME user_folders_driver
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/user_folders_test.sh $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(user_folders_driver PROPERTIES TIMEOUT 300)

# Twenty driver processes opening a fresh and an older database at once, twenty
# rounds of each: every one answers.
add_test(NAME opens_at_once
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/opens_at_once_test.sh $<TARGET_FILE:quorvane-invoke>
    ${CMAKE_SOURCE_DIR}/schema)
set_tests_properties(opens_at_once PROPERTIES LABELS slow TIMEOUT 300 SKIP_RETURN_CODE 77)

# Forty driver processes opening a larger database of an earlier version at
# once (2,000 customers, 300,000 purchase lines, 20,000 payments): the long
# schema steps of the first hold up the others, and every one answers.
add_test(NAME opens_large_older
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/opens_large_older_test.sh $<TARGET_FILE:quorvane-invoke>
    ${CMAKE_SOURCE_DIR}/schema)
set_tests_properties(opens_large_older PROPERTIES LABELS slow TIMEOUT 600 SKIP_RETURN_CODE 77)

# A large CSV import killed part-way, several times: the file stays whole.
add_test(NAME import_kill
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/import_kill_test.sh $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(import_kill PROPERTIES LABELS slow TIMEOUT 600 SKIP_RETURN_CODE 77)

# A database open while the process exits, as the page's last calls may make when the window
# quits: the opener's steps are still there.
add_executable(quorvane_open_at_exit ${CMAKE_SOURCE_DIR}/tests/app/open_at_exit.cpp)
target_link_libraries(quorvane_open_at_exit PRIVATE quorvane_app)
add_test(NAME open_at_exit COMMAND quorvane_open_at_exit)
set_tests_properties(open_at_exit PROPERTIES TIMEOUT 60)

# The program ending while calls mask credentials on the pool and the sync lane, many rounds:
# every round ends with its status, none by a signal.
add_executable(quorvane_mask_at_exit ${CMAKE_SOURCE_DIR}/tests/app/mask_at_exit.cpp)
target_link_libraries(quorvane_mask_at_exit PRIVATE quorvane_app)
add_test(NAME mask_at_exit COMMAND quorvane_mask_at_exit)
set_tests_properties(mask_at_exit PROPERTIES TIMEOUT 120)

# An update end to end: a copy of the driver installed at the production
# place, a manifest server on 127.0.0.1, a key made with minisign (root).
add_executable(quorvane_update_e2e
  ${CMAKE_SOURCE_DIR}/tests/app/update_e2e.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/fake_http.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/temp_home.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/update_kit.cpp)
target_include_directories(quorvane_update_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(quorvane_update_e2e PRIVATE quorvane_core GTest::gtest)
add_test(NAME update_e2e COMMAND quorvane_update_e2e $<TARGET_FILE:quorvane-invoke>)
set_tests_properties(update_e2e PROPERTIES LABELS slow TIMEOUT 300)

# The embedded page and the display-free parts of the platform layer.
include(${CMAKE_SOURCE_DIR}/cmake/page.cmake)

# The desktop application: GTK 3 + WebKitGTK 4.1.
if(QUORVANE_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  # The default window icon, also the tray's image.
  set(ICONS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp)
  add_custom_command(
    OUTPUT ${ICONS_CPP}
    COMMAND ${CMAKE_COMMAND} -DOUT=${ICONS_CPP} -DFUNC=quorvane_icon_file
            -DBASE=${CMAKE_SOURCE_DIR}/icons -DPATTERNS=32x32.png
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding the window icon")
  add_executable(quorvane
    ${CMAKE_SOURCE_DIR}/src/app/main.cpp
    ${CMAKE_SOURCE_DIR}/src/app/startup.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/answer_channel.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/download_saving.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/notice.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/page_test.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/tray.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/web_reply.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/window_host.cpp
    ${ICONS_CPP})
  target_link_libraries(quorvane PRIVATE quorvane_platform quorvane_app
    PkgConfig::WEBKITGTK PkgConfig::GTK3 PkgConfig::APPINDICATOR)

  # quorvane_gui_test(NAME SCRIPT TIMEOUT [TOOL…]): a real-window test, tests/gui/SCRIPT run with
  # the application and the tools' paths after it, labelled gui.
  function(quorvane_gui_test name script timeout)
    set(tools)
    foreach(tool IN LISTS ARGN)
      list(APPEND tools $<TARGET_FILE:${tool}>)
    endforeach()
    add_test(NAME ${name} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gui/${script} $<TARGET_FILE:quorvane> ${tools})
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${timeout})
  endfunction()

  # The real window under a virtual display, driven from the page.
  quorvane_gui_test(window_gui window_test.sh 300)

  # Answers of 120 MB handed to the real window's page by ticket, three at once.
  quorvane_gui_test(large_answers_gui large_answers_test.sh 600)

  # Every screen of the router in the real window, in the sample state, with a snapshot each.
  quorvane_gui_test(walk_gui walk_test.sh 1200 quorvane-invoke)

  # The advisor and the UTAGE card at 1280x800: a stored unknown agent, the column with the
  # band unfolded at the largest text size, the status after a sales-list import.
  quorvane_gui_test(advisor_gui advisor_test.sh 900 quorvane-invoke)

  # Months and days typed through the window's keyboard, and an import's new page load.
  quorvane_gui_test(fields_gui fields_test.sh 600 quorvane-invoke)

  # Real clicks of the pointer (xdotool) at 1280x800 and 1024x640: the setup wizard's last button
  # after the month is given, and "＋ 新しい相談" in the middle of a persona dialogue.
  quorvane_gui_test(pointer_gui pointer_test.sh 900 quorvane-invoke)

  # The customers screen: one load per visit, the classification lines, the bubble chart's words.
  quorvane_gui_test(kokyaku_gui kokyaku_test.sh 900 quorvane-invoke)

  # Downloads from the page into the download folder, and the five typefaces, in the real window.
  quorvane_gui_test(download_gui download_test.sh 900 quorvane-invoke)

  # Setup step, tray, single instance, geometry and the daily sync, seen
  # from outside: X requests through a small test tool, the tray over D-Bus.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(quorvane_xwin ${CMAKE_SOURCE_DIR}/tests/gui/xwin.cpp)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
  target_link_libraries(quorvane_xwin PRIVATE PkgConfig::X11 PkgConfig::ZLIB)
  # A tray host on the private session bus, as a desktop's panel brings one.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(quorvane_tray_host ${CMAKE_SOURCE_DIR}/tests/gui/tray_host.cpp)
  target_link_libraries(quorvane_tray_host PRIVATE PkgConfig::GIO)
  quorvane_gui_test(shell_gui shell_test.sh 600 quorvane_xwin quorvane-invoke quorvane_tray_host)

  # A damaged database at start: the notice the owner sees, its snapshot, the exit.
  quorvane_gui_test(broken_db_gui broken_db_test.sh 300 quorvane_xwin)

  # Figures typed full-width through the window's keyboard: the settings' band, the officer pay.
  quorvane_gui_test(figures_gui figures_test.sh 700 quorvane-invoke)

  # A damaged page in a database that still opens: the notice in the page, the screens' failures.
  quorvane_gui_test(damaged_db_gui damaged_db_test.sh 700 quorvane-invoke)

  # Quitting and the window's keys: SIGTERM under the start-up failure notice, ctrl+Q, the close
  # button without a tray host and with one that comes later, Escape on the foot menu and on the
  # X-ray edit panel.
  quorvane_gui_test(keys_gui keys_test.sh 600 quorvane_xwin quorvane_tray_host quorvane-invoke)

  # The accounting link cut by the service: the card, its answer, the status panel and the
  # tray's title say so at once.
  quorvane_gui_test(link_cut_gui link_cut_test.sh 900 quorvane-invoke quorvane_tray_host)
endif()
