// Small pieces the benchmarks share: the median of timed runs and the
// database a run works on (a given file, or one in a fresh temporary folder
// that is removed afterwards unless kept).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct BenchDb {
    std::filesystem::path dir;  // empty when the caller named the file
    std::string path;
    bool existing = false;      // the named file was there before the run
};

inline std::optional<BenchDb> bench_db(const std::string& given) {
    BenchDb b;
    if (!given.empty()) {
        b.path = given;
        b.existing = std::filesystem::exists(given);
        return b;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::nullopt;
    b.dir = tmpl;
    b.path = (b.dir / "quorvane.db").string();
    return b;
}

inline void bench_db_done(const BenchDb& b, bool keep) {
    if (b.dir.empty()) return;
    if (keep) {
        std::printf("kept: %s\n", b.path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(b.dir, ec);
}

}  // namespace quorvane::bench
