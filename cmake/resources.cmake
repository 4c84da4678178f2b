# Resources shipped beside the program in ${CMAKE_BINARY_DIR}/resources:
# the sample database, built from its SQL text by a small tool.
add_executable(quorvane_make_sample_db ${CMAKE_SOURCE_DIR}/tools/make_sample_db.cpp)
target_link_libraries(quorvane_make_sample_db PRIVATE PkgConfig::SQLITE3)

set(QUORVANE_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
add_custom_command(
  OUTPUT ${QUORVANE_RESOURCE_DIR}/sample.db
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVANE_RESOURCE_DIR}
  COMMAND quorvane_make_sample_db ${CMAKE_SOURCE_DIR}/resources/sample.sql ${QUORVANE_RESOURCE_DIR}/sample.db
  DEPENDS quorvane_make_sample_db ${CMAKE_SOURCE_DIR}/resources/sample.sql
  COMMENT "Building the sample database")
add_custom_target(quorvane_resources ALL DEPENDS ${QUORVANE_RESOURCE_DIR}/sample.db)

add_dependencies(quorvane_tests quorvane_resources)
target_compile_definitions(quorvane_tests PRIVATE QUORVANE_TEST_RESOURCE_DIR="${QUORVANE_RESOURCE_DIR}")
