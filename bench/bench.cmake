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
