// Why the list of the owner's AI-tool folders could not be read or kept.
// Each kind renders one Japanese text; that text is what a command answers.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::aidoku {

struct AidokuError {
    enum class Kind {
        ConfigDir,     // the configuration folder could not be found
        ListTooLarge,  // the list's file is over its bound and was not read
        Io,            // the system's error writing the list
        NulInPath,     // a folder given with a NUL in its path
        TooManyFolders,  // a list to keep that names more folders than are read
    };

    Kind kind = Kind::Io;
    std::string text;  // the resolver's, the file's or the system's own words

    static AidokuError config_dir(std::string s) { return {Kind::ConfigDir, std::move(s)}; }
    static AidokuError list_too_large(std::string s) { return {Kind::ListTooLarge, std::move(s)}; }
    static AidokuError io(std::string s) { return {Kind::Io, std::move(s)}; }
    static AidokuError nul_in_path(std::string s) { return {Kind::NulInPath, std::move(s)}; }
    static AidokuError too_many_folders(std::string s) { return {Kind::TooManyFolders, std::move(s)}; }

    // The display text, exactly as the page shows it.
    std::string display() const {
        switch (kind) {
            case Kind::ConfigDir: return "app_config_dir 解決失敗: " + text;
            case Kind::ListTooLarge:
                return "お使いの AI のフォルダの一覧を読みませんでした：" + text +
                       "。フォルダを登録し直すと、一覧は新しく書き直されます";
            case Kind::TooManyFolders: return "お使いの AI のフォルダを登録できませんでした：" + text + "。要らないフォルダを外してください";
            case Kind::Io:
            case Kind::NulInPath: return text;
        }
        return text;
    }
    // An error is the text it answers.
    friend bool operator==(const AidokuError& e, std::string_view t) { return e.display() == t; }
    friend std::ostream& operator<<(std::ostream& os, const AidokuError& e) { return os << e.display(); }
};

// The display text, as the other errors' err_to_string (base/error_text.h).
inline std::string err_to_string(AidokuError e) { return e.display(); }

}  // namespace quorvane::aidoku
