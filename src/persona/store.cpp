/*
 * Stores personas as one markdown file each in a folder, and lists, reads, creates and changes
 * them. A name given by a caller passes through sanitize_name, which yields the file name, before
 * a path is built from it. Saves then take the folder's lock, check the size against the read
 * limit and write through the base helpers, and content_of answers with the state found on disk.
 * The persona_ commands at the end find the folder through resolve_persona_dir and hand over to
 * the functions that take a folder, which can be used with any other folder too.
 */
#include "persona/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/app_paths.h"
#include "base/calendar.h"
#include "base/files.h"
#include "base/text.h"
#include "persona/files.h"

namespace quorvane::persona {

namespace {

// Must be called straight after the failed call, before anything else can change errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

bool ends_with_md(std::string_view s) { return s.size() > 2 && s.ends_with(".md"); }

// The time is taken from the file itself after the read or write, so it matches what a later
// listing shows. A file that vanished in between gives Io, even though the body is at hand.
Result<PersonaContent, PersonaError> content_of(const fs::path& file, std::string body) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return err(PersonaError::io(errno_code()));
    return PersonaContent{display_name(file.filename().string()), std::move(body), local_ymd_hms(st.st_mtime),
                          path_text(file)};
}

// A persona's display name may take this many bytes: the longest name made
// from it, the export's backup folder "<stamp>_persona_export_<name>_控え",
// adds 38 bytes and must stay within a file name's 255.
constexpr size_t kMaxNameBytes = 255 - 38;

// The name with each control character (is_control_character) written as
// [U+XXXX], so that the refusal shows where it stands without breaking its
// own line; nullopt when it has none. In a name such a character would
// start a line of its own in the document's heading (a forged section) and
// land in a file name.
std::optional<std::string> shown_controls(std::string_view name) {
    // Copies the name piece by piece and swaps in the marks: "a", tab, "b" becomes "a[U+0009]b".
    // Bytes that do not decode are copied unchanged, one at a time, so the loop always advances.
    std::string out;
    bool any = false;
    for (size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        size_t n = utf8_decode_at(name, i, cp);
        if (n == 0) {  // a byte that is not UTF-8 is no control character
            n = 1;
            cp = 0xfffd;
        }
        if (is_control_character(cp)) {
            // The longest mark, "[U+10FFFF]", takes 10 characters and the closing zero, so 16 is
            // enough.
            char buf[16];
            std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(cp));
            out += buf;
            any = true;
        } else {
            out.append(name.substr(i, n));
        }
        i += n;
    }
    if (!any) return std::nullopt;
    return out;
}

Result<void, PersonaError> ensure_dir(const fs::path& dir) {
    if (something_at(dir)) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(PersonaError::io(ec));
    return {};
}

// A document past the read bound would be saved and then refused by every
// read after it: the sheet, the export, the newest document the advisor
// sends.
Result<void, PersonaError> fits_read_bound(std::string_view body) {
    // A body of exactly 8388608 bytes still passes; one byte more is refused.
    if (body.size() > kMaxFileBytes) return err(PersonaError::io(make_error_code(FileRefusal::TooLargeToSave)));
    return {};
}

// Replaces the document file `file` of `dir` with `body`; the caller holds
// the folder's save lock.

Result<PersonaContent, PersonaError> save_locked(const fs::path& dir, const std::string& file, std::string_view body) {
    // Checked before the replacement, so a body that is too large leaves the stored document as it
    // was.
    if (auto fits = fits_read_bound(body); !fits) return err(fits.error());
    fs::path p = dir / file;
    auto w = replace_file(p, body);
    if (!w) return err(PersonaError::io(w.error().cause));
    return content_of(p, std::string(body));
}

Result<SaveLock, PersonaError> lock_saves(const fs::path& dir) {
    // The lock file lives inside the folder, so the folder has to exist before the lock can be
    // taken.
    auto made = ensure_dir(dir);
    if (!made) return err(made.error());
    return SaveLock::take(dir);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PersonaMeta& m) {
    j = nlohmann::ordered_json::object();
    j["name"] = m.name;
    j["size"] = m.size;
    j["updated_at"] = m.updated_at;
    j["path"] = m.path;
}

void to_json(nlohmann::ordered_json& j, const PersonaContent& c) {
    j = nlohmann::ordered_json::object();
    j["name"] = c.name;
    j["body"] = c.body;
    j["updated_at"] = c.updated_at;
    j["path"] = c.path;
}

// For display and JSON only: bytes that are not UTF-8 may be changed, so the text need not lead
// back to the file.
std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

Result<fs::path, PersonaError> persona_dir(const fs::path& config_dir) {
    fs::path dir = config_dir / "persona";
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return err(PersonaError::io(ec));
    }
    return dir;
}

// Also creates the persona folder when it is missing, so even a command that only reads can leave
// a new folder behind.
Result<fs::path, PersonaError> resolve_persona_dir() {
    auto cfg = app_config_dir();
    if (!cfg) return err(PersonaError::config_dir(cfg.error()));
    return persona_dir(*cfg);
}

Result<std::string, PersonaError> sanitize_name(std::string_view name) {
    // Trimming comes first, so " memo " and "memo" name the same document and a name of blanks
    // alone counts as empty.
    std::string t(trim_unicode(name));
    if (t.empty()) return err(PersonaError::invalid_name("（空）"));
    // These tests keep the name a single, visible path component inside the folder. ".." is
    // refused anywhere, so "a..b" fails too.
    if (t.starts_with('.') || t.find("..") != std::string::npos || t.find('/') != std::string::npos ||
        t.find('\\') != std::string::npos || t.find('\0') != std::string::npos)
        return err(PersonaError::invalid_name(t));
    if (auto shown = shown_controls(t))
        return err(PersonaError::invalid_name("改行・タブなどの制御文字は名前に使えません。取り除いてから付け直してください（" +
                                              *shown + "）"));
    // Counts characters, with a typed ".md" included, so such a name has 61 left for itself. The
    // byte limit below catches what this lets through: 55 emoji of 4 bytes are 55 characters but
    // 220 bytes, over the 217 allowed.
    if (char_count(t) > 64) return err(PersonaError::invalid_name("長すぎ：" + t));
    // Makes "memo" and "memo.md" the same document. One ending is removed, so "x.md.md" becomes
    // "x.md" again once the ending is put back.
    if (ends_with_md(t)) t.resize(t.size() - 3);
    // Wide characters (emoji take 4 bytes each) can pass the count and still
    // make file names the file system refuses.
    if (t.size() > kMaxNameBytes) return err(PersonaError::invalid_name("長すぎ：" + std::string(trim_unicode(name))));
    return t + ".md";
}

// Undoes the ending that sanitize_name adds. It removes one ".md" and checks nothing else.
std::string display_name(std::string_view file_name) {
    if (file_name.ends_with(".md")) file_name.remove_suffix(3);
    return std::string(file_name);
}

std::string format_mtime(const fs::path& path) {
    struct stat st{};
    // An unreadable or missing file gives an empty text, not an error.
    if (::stat(path.c_str(), &st) != 0) return "";
    return local_ymd_hms(st.st_mtime);
}

Result<std::vector<PersonaMeta>, PersonaError> list(const fs::path& dir) {
    std::vector<PersonaMeta> out;
    struct stat dst{};
    // A folder that cannot be found is an empty list, not an error.
    if (::stat(dir.c_str(), &dst) != 0) return out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return err(PersonaError::io(ec));
    for (; it != end; it.increment(ec)) {
        if (ec) return err(PersonaError::io(ec));
        const fs::path& p = it->path();
        std::string fname = p.filename().string();
        // The ending test also keeps the lock file of the saves out of the list.
        if (!is_valid_utf8(fname) || !ends_with_md(fname)) continue;
        // A listed name must lead back to this very file: "x.md.md" would be
        // listed as "x.md", which names "x.md". Names the rule refuses
        // outright (".x") stay listed and are refused when used.
        auto back = sanitize_name(display_name(fname));
        // A name with outer blanks drops out here as well: " a.md" would lead to "a.md", a
        // different file.
        if (back && *back != fname) continue;
        std::error_code sec;
        // Links are followed; a dangling one or one to a folder is no document.
        if (!fs::is_regular_file(p, sec)) continue;
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0) return err(PersonaError::io(errno_code()));
        out.push_back({display_name(fname), static_cast<uint64_t>(st.st_size), local_ymd_hms(st.st_mtime),
                       path_text(p)});
    }
    // After a failed increment the iterator equals `end` and the loop is left, so the error has to
    // be looked for here.
    if (ec) return err(PersonaError::io(ec));
    // Newest first. The times are compared as text, which relies on local_ymd_hms writing year to
    // second in fixed-width fields; documents with equal times keep their listing order.
    std::stable_sort(out.begin(), out.end(),
                     [](const PersonaMeta& a, const PersonaMeta& b) { return a.updated_at > b.updated_at; });
    return out;
}

Result<PersonaContent, PersonaError> read(const fs::path& dir, std::string_view name) {
    auto file = sanitize_name(name);
    if (!file) return err(file.error());
    fs::path p = dir / *file;
    struct stat st{};
    // Answering NotFound here, before the read, lets update tell a document that does not exist
    // yet from one that cannot be read.
    if (::stat(p.c_str(), &st) != 0) return err(PersonaError::not_found(std::string(name)));
    auto body = read_bytes(p);
    if (!body) return err(PersonaError::io(body.error()));
    if (!is_valid_utf8(*body)) return err(PersonaError::io("UTF-8 の文字として読めません"));
    return content_of(p, std::move(*body));
}

Result<PersonaContent, PersonaError> write(const fs::path& dir, std::string_view name, std::string_view body) {
    auto file = sanitize_name(name);
    if (!file) return err(file.error());
    // The name is checked first, so a refused name creates neither the folder nor the lock file.
    // The lock is held until the function returns.
    auto lock = lock_saves(dir);
    if (!lock) return err(lock.error());
    return save_locked(dir, *file, body);
}

Result<PersonaContent, PersonaError> update(const fs::path& dir, std::string_view name, const Change& change) {
    auto file = sanitize_name(name);
    if (!file) return err(file.error());
    // The lock covers the read, the change and the save. Were it taken only for the save, another
    // save could land after the read and be overwritten. `change` runs while it is held and so
    // must not save to this folder through the store itself.
    auto lock = lock_saves(dir);
    if (!lock) return err(lock.error());
    std::optional<std::string> current;
    auto doc = read(dir, name);
    if (doc) {
        current = std::move(doc->body);
    } else if (doc.error().kind != PersonaError::Kind::NotFound) {
        // A document that exists but cannot be read stops the update. Treating it as absent would
        // let `change` start from nothing and replace it.
        return err(doc.error());
    }
    auto next = change(current);
    // An error from `change` ends the update before anything is written.
    if (!next) return err(next.error());
    return save_locked(dir, *file, *next);
}

std::optional<std::string> latest_body(const fs::path& dir) {
    auto all = list(dir);
    if (!all || all->empty()) return std::nullopt;
    // Read directly and not through read(), because the list may hold names such as ".x" that
    // sanitize_name refuses. Only the newest document is tried: if it is unreadable, the answer is
    // nullopt and not the next older one.
    auto body = read_bytes(fs::path(dir) / (all->front().name + ".md"));
    if (!body || !is_valid_utf8(*body)) return std::nullopt;
    return std::move(*body);
}

const Sections& sections() {
    // blank_template and persona_sections both walk this table, so its order is the order of the
    // headings in a new document and of the JSON. Changing an entry does not touch documents
    // already saved.
    static const Sections s = {
        {"デモグラフィック",
         {"名前", "年齢", "性別", "住所", "家族構成", "最終学歴", "会社名", "業種業界", "役職", "仕事内容", "年収",
          "使える金額"}},
        {"特徴",
         {"外見的特徴", "話し方の特徴", "好きなもの・こと", "苦手なこと・弱点", "スキル・得意なこと",
          "どんな問題をかかえているのか", "問題解決のために実行してきたことは？"}},
        {"ニーズ・ウォンツ",
         {"中長期的なゴールは？", "短期的なゴールは？", "誰にも言えないが、ひそかに求めているものは?",
          "抱えている悩みは?", "感じている不安", "(法人の場合)お客さんが属する業界のトレンドは?"}},
        {"知識",
         {"商品カテゴリーについてすでに知っていることは?", "何処からその知識を得たのか?",
          "商品カテゴリ/問題解決について、どんな思い込みをもっているか?"}},
        {"ヴァルネルオリン資料で足した 5 項目",
         {"避けている決断", "口癖・心の声", "比較対象", "典型的な一日", "このペルソナの核心（1行）"}},
    };
    return s;
}

std::string blank_template(std::string_view name) {
    std::string out = "# ペルソナ：" + std::string(name) + "\n\n";
    out += "> このファイルは AI-Orin との対話で少しずつ育てます。\n";
    out += "> 空欄は「（まだ決めていません）」と正直に出しています。全部埋まらなくても使えます。\n\n";
    for (const auto& [title, items] : sections()) {
        out += "## " + title + "\n\n";
        // Each item gets its own heading with the undecided mark beneath it, so an unanswered item
        // shows in the document.
        for (const auto& item : items) out += "### " + item + "\n\n" + kUndecided + "\n\n";
    }
    return out;
}

Result<PersonaContent, PersonaError> create_blank(const fs::path& dir, std::string_view name) {
    // The name is put into the template unchecked; create_new refuses a bad one before anything is
    // written.
    return create_new(dir, name, blank_template(name));
}

Result<PersonaContent, PersonaError> create_new(const fs::path& dir, std::string_view name, std::string_view body) {
    auto file = sanitize_name(name);
    if (!file) return err(file.error());
    fs::path p = dir / *file;
    // A quick answer without waiting for the lock. It is not the deciding test, since a document
    // can still appear before create_file runs.
    if (something_at(p)) return err(PersonaError::already_exists(std::string(name)));
    if (auto fits = fits_read_bound(body); !fits) return err(fits.error());
    auto lock = lock_saves(dir);
    if (!lock) return err(lock.error());
    // Never replaces: a document that appeared meanwhile stays as it is.
    auto made = create_file(p, body);
    // Only file_exists from the Place step means that the name is taken; the same code from
    // another step is reported as Io.
    if (!made && made.error().step == FileError::Step::Place && made.error().cause == std::errc::file_exists)
        return err(PersonaError::already_exists(std::string(name)));
    if (!made) return err(PersonaError::io(made.error().cause));
    return content_of(p, std::string(body));
}

// ---- commands --------------------------------------------------------------

Result<std::vector<PersonaMeta>, PersonaError> persona_list() {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return list(*dir);
}

Result<PersonaContent, PersonaError> persona_read(const std::string& name) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return read(*dir, name);
}

Result<PersonaContent, PersonaError> persona_write(const std::string& name, const std::string& body) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return write(*dir, name, body);
}

Result<PersonaContent, PersonaError> persona_create_blank(const std::string& name) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return create_blank(*dir, name);
}

Result<std::string, PersonaError> persona_latest_body() {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    // Having no readable newest document is answered with an empty text; an error means that the
    // folder could not be found or created.
    return latest_body(*dir).value_or("");
}

nlohmann::ordered_json persona_sections() {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Each section becomes a pair in an array, [title, [item, item, …]], which keeps the order of
    // the table.
    for (const auto& [title, items] : sections()) out.push_back(nlohmann::ordered_json::array({title, items}));
    return out;
}

}  // namespace quorvane::persona
