# The CSV reader and the shared pieces it stands on, paths from the top of
# the source tree. The core library builds them as a part of itself; the
# fuzz target (scripts/fuzz.sh) builds exactly these beside its driver, and
# reads them here: `cmake -P cmake/csv_reader.cmake` prints one a line.
set(QUORVANE_CSV_READER_SOURCES
  src/csv_import/reader.cpp
  src/base/calendar.cpp
  src/base/text.cpp
  src/base/files.cpp
  src/base/os_error.cpp
  src/base/user_files.cpp)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(source IN LISTS QUORVANE_CSV_READER_SOURCES)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${source}")
  endforeach()
endif()
