// The error enumeration of the persona documents, their export and import,
// and the question sheet. Every persona command answers one of these.
#pragma once

#include <string>
#include <system_error>

#include "base/os_error.h"

namespace quorvane::persona {

struct PersonaError {
    enum class Kind {
        InvalidName,
        NotFound,
        AlreadyExists,
        Io,         // a file or folder of the system, or the folder's save lock
        ConfigDir,  // the configuration folder could not be found
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;

    static PersonaError invalid_name(std::string s) { return {Kind::InvalidName, std::move(s)}; }
    static PersonaError not_found(std::string s) { return {Kind::NotFound, std::move(s)}; }
    static PersonaError already_exists(std::string s) { return {Kind::AlreadyExists, std::move(s)}; }
    // What happened and what to do, the system's words in brackets.
    static PersonaError io(const std::error_code& ec) { return {Kind::Io, os_error_text(ec)}; }
    static PersonaError io(std::string s) { return {Kind::Io, std::move(s)}; }
    // Why the configuration folder holding the persona folder is unknown.
    static PersonaError config_dir(std::string s) { return {Kind::ConfigDir, std::move(s)}; }
    static PersonaError other(std::string s) { return {Kind::Other, std::move(s)}; }

    std::string display() const {
        switch (kind) {
            case Kind::InvalidName: return "使えない名前です：" + text;
            case Kind::NotFound: return "見つかりません：" + text;
            case Kind::AlreadyExists: return "既にあります：" + text;
            case Kind::Io: return "ファイルの読み書きに失敗：" + text;
            case Kind::ConfigDir: return "app_config_dir 解決失敗: " + text;
            case Kind::Other: return text;
        }
        return text;
    }
};

// The display text, as the other errors' err_to_string (base/error_text.h).
inline std::string err_to_string(PersonaError e) { return e.display(); }

}  // namespace quorvane::persona
