/*
 * Gives a test its own home directory by redirecting three environment variables of the process,
 * and offers small file helpers. The constructor saves the old values before it overwrites them,
 * and the destructor puts them back and then deletes the folder tree. The variables are shared by
 * the whole process, so nested homes must end in reverse order of their making.
 */
#include "support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace {
// The value is copied because a later setenv may invalidate getenv's pointer. The flag keeps an
// unset variable apart from one set to an empty string.
void save(const char* var, std::string& out, bool& had) {
    const char* v = std::getenv(var);
    had = v != nullptr;
    if (v) out = v;
}
void restore(const char* var, const std::string& val, bool had) {
    if (had)
        setenv(var, val.c_str(), 1);
    else
        unsetenv(var);
}
}  // namespace

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the template has to be a writable string.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    save("HOME", old_home_, had_home_);
    save("XDG_CONFIG_HOME", old_config_, had_config_);
    save("XDG_DATA_HOME", old_data_, had_data_);
    std::filesystem::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
}

TempHome::~TempHome() {
    restore("HOME", old_home_, had_home_);
    restore("XDG_CONFIG_HOME", old_config_, had_config_);
    restore("XDG_DATA_HOME", old_data_, had_data_);
    std::error_code ec;
    // The error_code overload reports failure without a filesystem exception, which must not leave
    // a destructor.
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::config_dir() const { return root_ / "config" / "com.orin.quorvane"; }
std::filesystem::path TempHome::data_dir() const { return root_ / "data" / "com.orin.quorvane"; }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvane::testing
