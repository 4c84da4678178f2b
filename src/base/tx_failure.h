// A transaction's work that fails: rolled back before its failure is
// answered, so that its writes are gone and the write lock is let go by
// then (Tx::rollback). The one line every such failure shares.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/app_error.h"
#include "base/log.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane {

// The failure of a transaction whose work could not be kept: "コミット失敗：",
// after the step it names where a work has several ("customer_month"), then
// what ended it. The CSV import's reports have always written an ASCII colon
// and a space ("コミット失敗: "), and the reports the owner kept read so.
enum class CommitColon { FullWidth, Ascii };
inline std::string commit_failed_lead(CommitColon colon = CommitColon::FullWidth, std::string_view step = {}) {
    std::string lead(step);
    if (!lead.empty()) lead += ' ';
    return lead + (colon == CommitColon::Ascii ? "コミット失敗: " : "コミット失敗：");
}
// SQLite's text, with the damaged file it met.
inline AppError commit_failed(const SqlError& e, CommitColon colon = CommitColon::FullWidth,
                              std::string_view step = {}) {
    return sql_text_after(commit_failed_lead(colon, step), e);
}
// A reason the work wrote down itself.
inline AppError commit_failed(std::string_view reason, CommitColon colon = CommitColon::FullWidth) {
    return AppError::plain(commit_failed_lead(colon) + std::string(reason));
}

// Rolls `tx` back and answers `error` as the failure. A rollback SQLite
// refuses leaves the diagnostic line "<what> was not undone: <SQLite's
// text>" (`what` names the work, after its area: "strac: the rebuild"), and
// the guard's destructor tries again.
template <class E>
Err<std::decay_t<E>> rolled_back(Tx& tx, std::string_view what, E&& error) {
    if (auto undone = tx.rollback(); !undone) log_warn(std::string(what) + " was not undone: " + undone.error().display());
    return err(std::forward<E>(error));
}

}  // namespace quorvane
