// The sample file as the install reads it: attached read-only beside the
// owner's database, from an owner-only scratch copy, and checked before
// anything of it is copied; and whose damage a failure met, the sample's or
// the owner's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::settei {

// The sample attached as schema `s` while this lives. The sample's own
// schema is not trusted: functions with side effects may not run from its
// views or triggers.
class AttachedSample {
public:
    static Result<AttachedSample, SqlError> attach(Db& db, const std::filesystem::path& file);
    AttachedSample(AttachedSample&& o) noexcept;
    AttachedSample& operator=(AttachedSample&&) = delete;
    ~AttachedSample();

private:
    AttachedSample(Db* db, bool trusted) : db_(db), trusted_(trusted) {}
    Db* db_;
    bool trusted_;
};

// An owner-only temporary file "…XXXXXX.db" in the system's temporary
// folder, removed with its journal siblings when this goes.
class TempSample {
public:
    static Result<TempSample, std::string> create(const std::string& stem);
    TempSample(TempSample&& o) noexcept;
    TempSample& operator=(TempSample&&) = delete;
    ~TempSample();

    const std::string& path() const { return path_; }

    // Writes the bytes and closes the file. Error: the system's text.
    Result<void, std::string> write_and_close(std::string_view bytes);

    // Copies a whole regular file of at most kMaxSampleBytes into this one
    // and closes it. A pipe or a device is refused, never waited on.
    Result<void, std::string> copy_from(const std::filesystem::path& src);

private:
    TempSample(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    Result<void, std::string> write_some(std::string_view chunk);
    bool close();

    std::string path_;
    int fd_ = -1;
};

// The refusal of a sample file over kMaxSampleBytes.
std::string too_large_text();

// Every one of the nine names the sample has must be a table of rows, of at
// most kMaxSampleRows: the copy reads them on the window's thread, and a view
// (a recursive query, say) or a virtual table would run whatever it holds
// for as long as it likes. A name the sample lacks is left to the copy,
// which finds no columns to share.
Result<void, AppError> check_sample_tables(Db& db);

// SQLite names no file in the damage it meets, and the file it is told by is
// the owner's database. Once the owner's database has been read, damage met
// at the sample's attach is the sample's; while it is attached, the damage
// is the sample's when the sample fails its own check. The owner is not told
// to move a sound database aside for a broken sample.
AppError sample_damage(AppError e, const std::filesystem::path& sample);
AppError whose_damage(Db& db, const std::filesystem::path& sample, AppError e);

}  // namespace quorvane::settei
