# Benchmarks: built with everything else so that they keep compiling, never
# registered with CTest. See bench/README.md.

# quorvane_bench(NAME): the benchmark quorvane_bench_NAME, built from
# bench/NAME_bench.cpp on the command surface (quorvane_app).
function(quorvane_bench name)
  add_executable(quorvane_bench_${name} ${CMAKE_SOURCE_DIR}/bench/${name}_bench.cpp)
  target_link_libraries(quorvane_bench_${name} PRIVATE quorvane_app)
endfunction()

if(TARGET quorvane_app)
  quorvane_bench(kokyaku)
  quorvane_bench(csv_import)
  quorvane_bench(uriage)
  quorvane_bench(utage)
  quorvane_bench(sanbo)
  quorvane_bench(kiroku)
  quorvane_bench(aidoku)
  quorvane_bench(opener)
  quorvane_bench(mask)
endif()

# Start-up beside a bare window on the same page (needs the GUI build).
if(TARGET quorvane)
  add_executable(quorvane_bench_startup_bare ${CMAKE_SOURCE_DIR}/bench/startup_bare.cpp)
  target_link_libraries(quorvane_bench_startup_bare PRIVATE PkgConfig::WEBKITGTK PkgConfig::GTK3)
  set_target_properties(quorvane_bench_startup_bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_executable(quorvane_bench_startup ${CMAKE_SOURCE_DIR}/bench/startup_bench.cpp)
  set_target_properties(quorvane_bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
