# Benchmarks: built with everything else so that they keep compiling, never
# registered with CTest. See bench/README.md.
if(TARGET quorvane_app)
  add_executable(quorvane_bench_kokyaku ${CMAKE_SOURCE_DIR}/bench/kokyaku_bench.cpp)
  target_link_libraries(quorvane_bench_kokyaku PRIVATE quorvane_app)
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_csv_import ${CMAKE_SOURCE_DIR}/bench/csv_import_bench.cpp)
  target_link_libraries(quorvane_bench_csv_import PRIVATE quorvane_app)
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_uriage ${CMAKE_SOURCE_DIR}/bench/uriage_bench.cpp)
  target_link_libraries(quorvane_bench_uriage PRIVATE quorvane_app)
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_utage ${CMAKE_SOURCE_DIR}/bench/utage_bench.cpp)
  target_link_libraries(quorvane_bench_utage PRIVATE quorvane_app)
endif()

# Start-up beside a bare window on the same page (needs the GUI build).
if(TARGET quorvane)
  add_executable(quorvane_bench_startup_bare ${CMAKE_SOURCE_DIR}/bench/startup_bare.cpp)
  target_link_libraries(quorvane_bench_startup_bare PRIVATE PkgConfig::WEBKITGTK PkgConfig::GTK3)
  set_target_properties(quorvane_bench_startup_bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_executable(quorvane_bench_startup ${CMAKE_SOURCE_DIR}/bench/startup_bench.cpp)
  set_target_properties(quorvane_bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_sanbo ${CMAKE_SOURCE_DIR}/bench/sanbo_bench.cpp)
  target_link_libraries(quorvane_bench_sanbo PRIVATE quorvane_app)
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_kiroku ${CMAKE_SOURCE_DIR}/bench/kiroku_bench.cpp)
  target_link_libraries(quorvane_bench_kiroku PRIVATE quorvane_app)
  add_executable(quorvane_bench_aidoku ${CMAKE_SOURCE_DIR}/bench/aidoku_bench.cpp)
  target_link_libraries(quorvane_bench_aidoku PRIVATE quorvane_app)
endif()

if(TARGET quorvane_app)
  add_executable(quorvane_bench_opener ${CMAKE_SOURCE_DIR}/bench/opener_bench.cpp)
  target_link_libraries(quorvane_bench_opener PRIVATE quorvane_app)
endif()

# The credential mask over hostile text; the base alone.
add_executable(quorvane_bench_mask ${CMAKE_SOURCE_DIR}/bench/mask_bench.cpp)
target_link_libraries(quorvane_bench_mask PRIVATE quorvane_base)
