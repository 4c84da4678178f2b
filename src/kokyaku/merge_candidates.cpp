/*
 * Gathers customers that have a name and a mail into groups by name key, then offers pairs from
 * each group to the candidate table. The groups are held in memory, and the read statement is
 * finished before the insert is prepared. Faults are not reported to the caller, which only sees a
 * lower count.
 */
#include "kokyaku/merge_candidates.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strict_read.h"
#include "base/name_key.h"
#include "base/text.h"

namespace quorvane::kokyaku {

namespace {

// The mail is read twice: in lower case to compare addresses, and only trimmed to tell a
// difference in letter case from an exact repeat.
constexpr const char* kSelectNamed =
    "SELECT id, name, LOWER(TRIM(COALESCE(email,''))), TRIM(email) FROM customer WHERE genre='customer' AND name IS NOT NULL "
    "AND TRIM(name) <> '' AND email IS NOT NULL AND TRIM(email) <> ''";

constexpr const char* kInsertPair =
    "INSERT OR IGNORE INTO customer_merge_candidate (left_id, right_id, reason) VALUES (?1, ?2, ?3)";

struct Member {
    int64_t id = 0;
    std::string mail;     // in lower case
    std::string written;  // as stored
};

}  // namespace


uint64_t scan_merge_candidates(Db& db) {
    std::unordered_map<std::string, std::vector<Member>> groups;
    {
        auto st = db.prepare(kSelectNamed);
        if (!st) return 0;
        for (;;) {
            auto more = st->step();
            if (!more || !*more) break;
            auto id = strict_int64(*st, 0);
            auto name = strict_text(*st, 1);
            auto mail = strict_text(*st, 2);
            auto written = strict_text(*st, 3);
            if (!id || !name || !mail || !written) continue;
            std::string key = customer_name_key(*name);
            // A name that is really a mail address stands for no person.
            if (key.empty() || key.find('@') != std::string::npos) continue;
            groups[std::move(key)].push_back({*id, std::move(*mail), std::move(*written)});
        }
    }

    auto insert = db.prepare(kInsertPair);
    if (!insert) return 0;
    uint64_t added = 0;
    for (auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        // The query sets no order, so the sort is what makes the smallest id the anchor.
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.id < b.id; });
        const Member& anchor = members.front();
        const std::string reason = "氏名が同じ（" + key + "）でメールアドレスが違う";
        // Mail systems take two spellings that differ only in letter case
        // for one address: an older import made a second customer of them.
        const std::string case_reason = "氏名が同じ（" + key + "）でメールアドレスも大文字・小文字だけの違い";
        // Members are compared with the anchor only: ids 3, 7 and 9 with mails a, b and b give (3,
        // 7) and (3, 9), not (7, 9).
        for (size_t i = 1; i < members.size(); ++i) {
            const bool same_mail = members[i].mail == anchor.mail;
            if (same_mail && members[i].written == anchor.written) continue;
            (void)insert->reset();
            insert->bind_all(anchor.id, members[i].id, same_mail ? case_reason : reason);
            // An ignored insert succeeds but changes no row, so it is not counted.
            if (insert->run() && db.changes() > 0) added += 1;
        }
    }
    return added;
}

}  // namespace quorvane::kokyaku
