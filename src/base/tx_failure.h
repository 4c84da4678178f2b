// A transaction's work that fails: rolled back before its failure is
// answered, so that its writes are gone and the write lock is let go by
// then (Tx::rollback). The one line every such failure shares.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane {

// Rolls `tx` back and answers `error` as the failure. A rollback SQLite
// refuses leaves the diagnostic line "<what> was not undone: <SQLite's
// text>" (`what` names the work, after its area: "strac: the rebuild"), and
// the guard's destructor tries again.
template <class E>
Err<std::decay_t<E>> rolled_back(Tx& tx, std::string_view what, E&& error) {
    if (auto undone = tx.rollback(); !undone) log_warn(std::string(what) + " was not undone: " + undone.error().message);
    return err(std::forward<E>(error));
}

}  // namespace quorvane
