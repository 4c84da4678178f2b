// A temporary home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
// point into a fresh folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_dir() const;  // …/config/com.orin.quorvane
    std::filesystem::path data_dir() const;    // …/data/com.orin.quorvane
    std::string db_path() const { return (config_dir() / "quorvane.db").string(); }

private:
    std::filesystem::path root_;
    std::string old_home_, old_config_, old_data_;
    bool had_home_ = false, had_config_ = false, had_data_ = false;
};

// Reads a whole file as bytes.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
// The names of what a folder holds, in byte order.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace quorvane::testing
