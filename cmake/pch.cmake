# Precompiled headers, only with QUORVANE_PCH=ON. A precompiled header is seen
# by every file of its target, so a file that forgets one of these includes
# still compiles: the plain build leaves it off and checks each file's own
# includes. A second build of the same sources (the sanitizer build of
# scripts/test.sh) turns it on and parses the JSON library, GoogleTest and the
# standard headers once per target instead of once per file.
if(NOT QUORVANE_PCH)
  return()
endif()

set(QUORVANE_PCH_COMMON
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <regex> <set> <string> <string_view> <utility> <vector>
  <nlohmann/json.hpp>)

target_precompile_headers(quorvane_base PRIVATE ${QUORVANE_PCH_COMMON})
target_precompile_headers(quorvane_core PRIVATE ${QUORVANE_PCH_COMMON})
if(TARGET quorvane_app)
  target_precompile_headers(quorvane_app PRIVATE ${QUORVANE_PCH_COMMON})
endif()
target_precompile_headers(quorvane_tests PRIVATE ${QUORVANE_PCH_COMMON} <future> <thread> <gtest/gtest.h>)
