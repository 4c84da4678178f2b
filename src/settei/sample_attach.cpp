#include "settei/sample_attach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/user_files.h"
#include "settei/sample_data.h"

namespace quorvane::settei {

namespace {

// What a sample of the nine tables is, in the sample's own schema: the kind
// of each name (a table of rows, a view that runs a query whenever it is
// read, a virtual table that runs code of its module) and the rows of a table.
constexpr const char* kSampleKind =
    "SELECT type, sql LIKE 'CREATE VIRTUAL %' FROM s.sqlite_master WHERE name = ?1 COLLATE NOCASE "
    "AND type IN ('table', 'view')";

// The scratch copies' names begin with this and the process id; what a
// process that is gone left behind (killed part-way) is removed by the next
// install.
constexpr const char* kScratchStem = "quorvane_sample_";

// A read-only URI for ATTACH: every byte outside the unreserved set is
// percent-encoded, so no character of the path can add a URI parameter.
std::string read_only_uri(const std::filesystem::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : p.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out + "?mode=ro";
}

// The process id a scratch copy's name carries, or 0.
pid_t scratch_owner(std::string_view name) {
    std::string_view stem = kScratchStem;
    if (name.substr(0, stem.size()) != stem) return 0;
    name.remove_prefix(stem.size());
    size_t digits = 0;
    while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0 || digits == name.size() || name[digits] != '_') return 0;
    if (name.find(".db", digits) == std::string_view::npos) return 0;
    return whole_decimal<pid_t>(name.substr(0, digits)).value_or(0);
}

// Removes the scratch copies (and their journal files) that processes of
// this user which no longer run left in `dir`. Files of running processes,
// of other users, and anything that is no regular file stay.
void remove_stale_scratch(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        pid_t pid = scratch_owner(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

Result<AttachedSample, SqlError> AttachedSample::attach(Db& db, const std::filesystem::path& file) {
    auto setting = query_one<int64_t>(db, "PRAGMA trusted_schema");
    if (!setting) return err(std::move(setting).error());
    const bool trusted = setting->value_or(0) != 0;
    if (auto r = db.exec("PRAGMA trusted_schema = OFF"); !r) return err(std::move(r).error());
    if (auto r = db.run("ATTACH DATABASE ?1 AS s", read_only_uri(file)); !r) {
        if (trusted) (void)db.exec("PRAGMA trusted_schema = ON");
        return err(std::move(r).error());
    }
    return AttachedSample(&db, trusted);
}

AttachedSample::AttachedSample(AttachedSample&& o) noexcept : db_(std::exchange(o.db_, nullptr)), trusted_(o.trusted_) {}

AttachedSample::~AttachedSample() {
    if (!db_) return;
    // The data is committed or rolled back by now; a failed detach
    // changes neither, and the connection is closed after the command.
    (void)db_->exec("DETACH DATABASE s");
    if (trusted_) (void)db_->exec("PRAGMA trusted_schema = ON");
}

std::string too_large_text() {
    return "サンプルのファイルが大きすぎます（" + std::to_string(kMaxSampleBytes >> 20) +
           " MiB まで）。配られている sample.db を選んでください";
}

Result<TempSample, std::string> TempSample::create(const std::string& stem) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return err(ec.message());
    remove_stale_scratch(dir);
    std::string name = (dir / (stem + "_XXXXXX.db")).string();
    int fd = ::mkstemps(name.data(), 3);
    if (fd < 0) return err(std::string(std::strerror(errno)));
    return TempSample(std::move(name), fd);
}

TempSample::TempSample(TempSample&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

TempSample::~TempSample() {
    close();
    if (path_.empty()) return;
    std::error_code ec;
    for (const char* tail : {"", "-shm", "-wal", "-journal"}) std::filesystem::remove(path_ + tail, ec);
}

Result<void, std::string> TempSample::write_and_close(std::string_view bytes) {
    if (auto r = write_some(bytes); !r) return r;
    if (!close()) return err(std::string(std::strerror(errno)));
    return {};
}

Result<void, std::string> TempSample::copy_from(const std::filesystem::path& src) {
    RegularFile in(src.c_str(), /*follow_link=*/true);
    if (in.not_regular()) {
        if (S_ISDIR(in.status().st_mode)) return err(std::string(std::strerror(EISDIR)));
        return err(std::string("普通のファイルではありません（名前付きパイプ・装置などは読みません）"));
    }
    if (!in) return err(in.error().message());
    uint64_t copied = 0;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(std::string(std::strerror(errno)));
        if (n == 0) break;
        copied += static_cast<uint64_t>(n);
        if (copied > kMaxSampleBytes) return err(too_large_text());
        if (auto r = write_some(std::string_view(buf, static_cast<size_t>(n))); !r) return r;
    }
    if (!close()) return err(std::string(std::strerror(errno)));
    return {};
}

Result<void, std::string> TempSample::write_some(std::string_view chunk) {
    while (!chunk.empty()) {
        ssize_t n = ::write(fd_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(std::string(std::strerror(errno)));
        chunk.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

bool TempSample::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

Result<void, AppError> check_sample_tables(Db& db) {
    for (const char* table : kSampleTables) {
        auto kind = query_row(db, kSampleKind, table);
        if (!kind) return err(sql_text_after(std::string(table) + ": ", kind.error()));
        if (!*kind) continue;
        if ((*kind)->text(0) != "table" || (*kind)->int64(1) != 0)
            return err(AppError::plain(std::string(table) + ": サンプルの " + table +
                                       " が表ではありません（ビューや仮想表は読みません）。配られている sample.db を選び直してください"));
        auto rows = query_one<int64_t>(db, "SELECT COUNT(*) FROM s." + quote_ident(table));
        if (!rows) return err(sql_text_after(std::string(table) + ": ", rows.error()));
        const int64_t count = rows->value_or(0);
        if (count > kMaxSampleRows)
            return err(AppError::plain(std::string(table) + ": サンプルの行が多すぎます（" + std::to_string(count) +
                                       " 行。" + std::to_string(kMaxSampleRows) +
                                       " 行まで）。配られている sample.db を選び直してください"));
    }
    return {};
}

AppError sample_damage(AppError e, const std::filesystem::path& sample) {
    if (!e.damaged_file.empty()) e.damaged_file = sample.string();
    return e;
}
AppError whose_damage(Db& db, const std::filesystem::path& sample, AppError e) {
    if (e.damaged_file.empty()) return e;
    auto check = query_one<std::string>(db, "PRAGMA s.quick_check(1)");
    if (!check || check->value_or("") != "ok") return sample_damage(std::move(e), sample);
    return e;
}

}  // namespace quorvane::settei
