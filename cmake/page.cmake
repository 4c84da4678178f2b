# The embedded page. The page sources under frontend/ are assembled at build
# time into the five served files in ${CMAKE_BINARY_DIR}/frontend/ (kept
# there uncompressed, for tests and for opening in an ordinary browser), then
# compressed with Brotli into a C++ table linked into the platform layer.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(FRONTEND_SRC ${CMAKE_SOURCE_DIR}/frontend)
set(FRONTEND_OUT ${CMAKE_BINARY_DIR}/frontend)
set(FRONTEND_CPP ${CMAKE_BINARY_DIR}/generated/embedded_frontend.cpp)

add_executable(quorvane_pack ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp)
target_link_libraries(quorvane_pack PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

# The files page.list names: a change to the list re-runs the configuration.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FRONTEND_SRC}/page.list)
file(STRINGS ${FRONTEND_SRC}/page.list page_lines ENCODING UTF-8)
set(PAGE_PARTS "")
foreach(line IN LISTS page_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#" OR line STREQUAL "---body---")
    continue()
  endif()
  list(APPEND PAGE_PARTS ${FRONTEND_SRC}/${line})
endforeach()

add_custom_command(
  OUTPUT ${FRONTEND_OUT}/index.html
  COMMAND quorvane_pack assemble ${FRONTEND_SRC} ${FRONTEND_SRC}/page.list ${FRONTEND_OUT}/index.html
  DEPENDS quorvane_pack ${FRONTEND_SRC}/page.list ${PAGE_PARTS}
  COMMENT "Assembling index.html")

# The other four files are served as they are.
set(FRONTEND_STATIC mihon.js _shot.html toriguchi.html img/orin.png)
set(FRONTEND_FILES ${FRONTEND_OUT}/index.html)
foreach(f IN LISTS FRONTEND_STATIC)
  add_custom_command(
    OUTPUT ${FRONTEND_OUT}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FRONTEND_SRC}/static/${f} ${FRONTEND_OUT}/${f}
    DEPENDS ${FRONTEND_SRC}/static/${f}
    COMMENT "Copying ${f}")
  list(APPEND FRONTEND_FILES ${FRONTEND_OUT}/${f})
endforeach()

add_custom_command(
  OUTPUT ${FRONTEND_CPP}
  COMMAND quorvane_pack embed ${FRONTEND_CPP} ${FRONTEND_OUT} index.html ${FRONTEND_STATIC}
  DEPENDS quorvane_pack ${FRONTEND_FILES}
  COMMENT "Compressing the page into the executable")
add_custom_target(quorvane_frontend DEPENDS ${FRONTEND_FILES})

# The platform layer's parts that need no display: the asset table and its
# lookup, the hidden flag, start at login, the allow-list, the bridge's
# routing, the hand-over of long answers and the opener. The GTK host
# (window_host.cpp, and the long answers, downloads and test hooks beside it)
# is built only with the application. It stands on the base alone: the
# page's calls reach the areas through platform::PageCalls, which src/app
# implements.
add_library(quorvane_platform STATIC
  ${CMAKE_SOURCE_DIR}/src/platform/acl.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/autostart.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/bridge.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/context.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/download.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/handover.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/hidden_flag.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/navigation.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/opener.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/priority.cpp
  ${FRONTEND_CPP})
target_link_libraries(quorvane_platform PUBLIC quorvane_base PkgConfig::BROTLIDEC)
target_link_libraries(quorvane_tests PRIVATE quorvane_platform)
