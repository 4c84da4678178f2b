# Benchmarks: built with everything else so that they keep compiling, never
# registered with CTest. See bench/README.md.
if(TARGET quorvane_commands)
  add_executable(quorvane_bench_kokyaku ${CMAKE_SOURCE_DIR}/bench/kokyaku_bench.cpp)
  target_link_libraries(quorvane_bench_kokyaku PRIVATE quorvane_commands)
endif()

if(TARGET quorvane_commands)
  add_executable(quorvane_bench_csv_import ${CMAKE_SOURCE_DIR}/bench/csv_import_bench.cpp)
  target_link_libraries(quorvane_bench_csv_import PRIVATE quorvane_commands)
endif()

if(TARGET quorvane_commands)
  add_executable(quorvane_bench_uriage ${CMAKE_SOURCE_DIR}/bench/uriage_bench.cpp)
  target_link_libraries(quorvane_bench_uriage PRIVATE quorvane_commands)
endif()

if(TARGET quorvane_core)
  add_executable(quorvane_bench_utage ${CMAKE_SOURCE_DIR}/bench/utage_bench.cpp)
  target_link_libraries(quorvane_bench_utage PRIVATE quorvane_core)
endif()

if(TARGET quorvane_commands)
  add_executable(quorvane_bench_sanbo ${CMAKE_SOURCE_DIR}/bench/sanbo_bench.cpp)
  target_link_libraries(quorvane_bench_sanbo PRIVATE quorvane_commands)
endif()
