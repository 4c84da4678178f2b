# Libraries of the base and the core beyond the outside libraries every part
# needs, one block per library.

# HTTP client of every outside service.
find_package(CURL REQUIRED)
target_link_libraries(quorvane_base PUBLIC CURL::libcurl)

# Regular expressions without backtracking: the credential mask's shapes.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
target_link_libraries(quorvane_base PRIVATE PkgConfig::RE2)

# Small HTTP server: the loopback listener of the accounting sign-in.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(quorvane_core PUBLIC PkgConfig::CPPHTTPLIB)

# The updater: minisign signatures (Ed25519, BLAKE2b) and the package's tar archive.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(quorvane_core PUBLIC PkgConfig::SODIUM PkgConfig::LIBARCHIVE)
