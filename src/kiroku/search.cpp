/*
 * Splits a question into terms, each a run of one character class, and looks them up in
 * kiroku_fts. Terms of three or more characters go through MATCH; the shorter ones are searched
 * with LIKE, and only when there is no longer term. Rows become hits with a snippet, one per path,
 * and kiroku_search wraps them in JSON, with a hint for the raw logs when nothing was found.
 * format_kiroku_prefix turns hits into the masked block for the chat service.
 */
#include "kiroku/search.h"

#include <algorithm>

#include "base/credential_mask.h"
#include "base/db.h"
#include "base/or_null.h"
#include "base/text.h"

namespace quorvane::kiroku {

namespace {

// bm25 gives better matches smaller numbers, so plain ascending order puts the best first. The
// weights follow the table's declared column order, not the order of this SELECT.
constexpr const char* kMatch =
    "SELECT source, path, title, doc_date, body FROM kiroku_fts WHERE kiroku_fts MATCH ?1 "
    "ORDER BY bm25(kiroku_fts, 2.0, 1.0) LIMIT ?2";
// "+body" keeps the LIKE off the trigram index: the index would take a
// pattern of three bytes or more and answer nothing for a two-character word.
constexpr const char* kLike = "SELECT source, path, title, doc_date, body FROM kiroku_fts WHERE +body LIKE ?1 LIMIT ?2";

// Both count characters, not bytes: up to 73 before the match, 220 in the whole window.
constexpr size_t kBefore = 73;
constexpr size_t kWindow = 220;

enum class Cls { Ascii, Kata, Kanji, Hira, Sep };

// The long vowel mark U+30FC lies in the Kata range, so katakana words stay whole. Full-width
// letters and digits fall through to Sep and end a run.
Cls class_of(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return Cls::Ascii;
    if ((c >= 0x30A0 && c <= 0x30FF) || c == 0xFF70) return Cls::Kata;
    if (c >= 0x4E00 && c <= 0x9FFF) return Cls::Kanji;
    if (c >= 0x3040 && c <= 0x309F) return Cls::Hira;
    return Cls::Sep;
}

bool is_joiner(char32_t c) { return c == '-' || c == '.' || c == '/' || c == '_'; }

void add_once(std::vector<std::string>& list, std::string t) {
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
}

// Trims joiners at both ends ("notes." becomes "notes"), then sorts by length in characters.
// All-hiragana runs are dropped whatever their length, and a single character is kept only if it
// is kanji.
void classify(std::u32string_view tok, Terms& out) {
    while (!tok.empty() && is_joiner(tok.front())) tok.remove_prefix(1);
    while (!tok.empty() && is_joiner(tok.back())) tok.remove_suffix(1);
    if (tok.empty()) return;
    if (std::all_of(tok.begin(), tok.end(), [](char32_t c) { return class_of(c) == Cls::Hira; })) return;
    if (tok.size() >= 3) return add_once(out.search, to_utf8(tok));
    if (tok.size() == 2 || class_of(tok[0]) == Cls::Kanji) add_once(out.shorts, to_utf8(tok));
}

// Runs one query and adds a hit per document not taken yet, up to `limit`.
Result<void, AppError> collect_hits(Db& db, const char* sql, const std::string& pattern, int64_t fetch, int64_t limit,
                                   const std::vector<std::string>& snippet_terms, std::vector<KirokuHit>& hits) {
    auto st = db.prepare(sql);
    if (!st) return err(AppError::db(st.error()));
    st->bind_all(pattern, fetch);
    // hits may already hold results of an earlier query: they count toward the limit and their
    // paths are not taken again.
    while (static_cast<int64_t>(hits.size()) < limit) {
        auto row = st->step();
        if (!row) return err(AppError::db(row.error()));
        if (!*row) break;
        std::string path = st->text(1);
        // Several chunks of one note share a path. The first row met supplies the snippet, which
        // for kMatch is the best ranked one.
        if (std::any_of(hits.begin(), hits.end(), [&](const KirokuHit& h) { return h.path == path; })) continue;
        hits.push_back({st->text(0), std::move(path), st->text(2), st->opt_text(3), make_snippet(st->text(4), snippet_terms)});
    }
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const KirokuHit& h) {
    j = nlohmann::ordered_json::object();
    j["source"] = h.source;
    j["path"] = h.path;
    j["title"] = h.title;
    j["doc_date"] = or_null(h.doc_date);
    j["snippet"] = h.snippet;
}

// "kiroku-index の検索" gives "kiroku-index" in search, because a joiner continues an Ascii run, and
// "検索" in shorts; the blank separates and "の" is dropped as hiragana.
Terms extract_terms(std::string_view question) {
    const std::u32string q = to_u32(question);
    Terms out;
    size_t i = 0;
    while (i < q.size()) {
        Cls c = class_of(q[i]);
        if (c == Cls::Sep) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < q.size() && (class_of(q[j]) == c || (c == Cls::Ascii && is_joiner(q[j])))) ++j;
        classify(std::u32string_view(q).substr(i, j - i), out);
        i = j;
    }
    return out;
}

// Quoting makes each term an FTS5 string, so that "-" or "." in it is not read as query syntax. An
// empty list gives an empty string, which is why search checks for terms first.
std::string build_match_query_with(const std::vector<std::string>& terms, std::string_view joiner) {
    std::string out;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i) out += joiner;
        std::string t = terms[i];
        t.erase(std::remove(t.begin(), t.end(), '"'), t.end());
        out += "\"" + t + "\"";
    }
    return out;
}

// AND over the long terms is tried first; OR follows only if that found nothing and there are two
// or more terms, since a single term would give the same query again.
Result<std::vector<KirokuHit>, AppError> search(Db& db, std::string_view question, int64_t limit) {
    const Terms terms = extract_terms(question);
    std::vector<KirokuHit> hits;
    if (!terms.search.empty()) {
        // Reads four rows per wanted hit, because chunks of one note collapse into one hit: a
        // limit of 5 fetches up to 20 rows.
        auto r = collect_hits(db, kMatch, build_match_query_with(terms.search, " AND "), limit * 4, limit, terms.search, hits);
        if (!r) return err(r.error());
        if (hits.empty() && terms.search.size() >= 2) {
            r = collect_hits(db, kMatch, build_match_query_with(terms.search, " OR "), limit * 4, limit, terms.search, hits);
            if (!r) return err(r.error());
        }
        return hits;
    }
    for (const auto& term : terms.shorts) {
        if (static_cast<int64_t>(hits.size()) >= limit) break;
        std::string bare = term;
        bare.erase(std::remove_if(bare.begin(), bare.end(), [](char c) { return c == '%' || c == '_'; }), bare.end());
        auto r = collect_hits(db, kLike, "%" + bare + "%", limit - static_cast<int64_t>(hits.size()), limit, {term}, hits);
        if (!r) return err(r.error());
    }
    return hits;
}

// The first term in list order that occurs byte for byte places the window: found at character
// 100, it starts at 27 and ends at 247 at the latest. If none occurs, for instance because only
// the letter case differs, the window starts with the body.
std::string make_snippet(std::string_view body, const std::vector<std::string>& terms) {
    const size_t total = char_count(body);
    size_t start = 0;
    for (const auto& t : terms) {
        size_t at = body.find(t);
        if (at == std::string_view::npos) continue;
        size_t f = char_count(body.substr(0, at));
        start = f > kBefore ? f - kBefore : 0;
        break;
    }
    const size_t end = std::min(start + kWindow, total);
    size_t from = utf8_offset_of_char(body, start);
    size_t to = from + utf8_offset_of_char(body.substr(from), end - start);
    // The page shows the note as it stands, and the advisor's block masks
    // it: the window never cuts through a credential (a part of a key is no
    // longer seen as one), and a key broken by a line break keeps it.
    const std::vector<CredentialSpan> spans = credential_spans(body);
    // Both edges move so that the window shrinks: with a credential at bytes 50 to 90, a from of
    // 60 becomes 90 and a to of 70 becomes 50.
    for (const CredentialSpan& c : spans) {
        if (c.first < from && from < c.last) from = c.last;
        if (c.first < to && to < c.last) to = c.first;
    }
    // Edges inside the same credential have now crossed (90 and 50). This makes the window empty;
    // without it the unsigned subtraction below would wrap.
    to = std::max(to, from);
    std::string window(body.substr(from, to - from));
    // Walks the window and the spans together in one pass, which relies on the spans being in
    // ascending order.
    size_t next = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        while (next < spans.size() && spans[next].last <= from + i) ++next;
        const bool inside = next < spans.size() && spans[next].first <= from + i;
        if (window[i] == '\n' && !inside) window[i] = ' ';
    }
    std::string out = from > 0 ? "…" : "";
    out += trim_unicode(window);
    if (to < body.size()) out += "…";
    return out;
}

// Gives no hint when the question holds only short terms, since the command is built around the
// first long one.
std::optional<std::string> deep_dig_hint(std::string_view question) {
    const Terms terms = extract_terms(question);
    if (terms.search.empty()) return std::nullopt;
    return "手元の蒸留済みの記録には見つかりませんでした。生の記録（2,206本・2.4GB）を掘るなら、この形で探せます：\n  grep -l \"" +
           terms.search.front() + "\" ~/.claude/projects/*/*.jsonl";
}

// Writes at most five hits, even if more are passed. Without hits it still returns text, so that
// the model is told to say nothing was found.
std::string format_kiroku_prefix(const std::vector<KirokuHit>& hits) {
    if (hits.empty())
        return "（手元の記録を探しましたが、この件に当たるものは見つかりませんでした。記録に無いことは作らず、「見つかりませんでした」と答えてください。）";
    std::string out =
        "（手元の記録から、当たったものを下に貼ります。**ここに書かれていることだけを使って答えてください。**ここに無いことは推測で埋めず「記録が見つかりませんでした」と答えてください。答えるときは必ず日付から始め、置き場所を聞かれたら絶対パスをそのまま返してください。）\n";
    for (size_t i = 0; i < hits.size() && i < 5; ++i) {
        const KirokuHit& h = hits[i];
        // What a note holds stays on the line it is given, so that no note
        // writes a record of its own into the block; each value is masked
        // in its own form first, while its lines still stand.
        out += "\n【記録" + std::to_string(i + 1) + "】" + masked_line(h.doc_date.value_or("日付不明")) + "／" +
               masked_line(h.source) + "\n題：" + masked_line(h.title) + "\n置き場所：" + masked_line(h.path) +
               "\n中身：" + masked_line(h.snippet) + "\n";
    }
    // The block is sent to the chat service: a key pasted into a note stays
    // behind.
    return mask_credentials(out);
}

Result<nlohmann::ordered_json, AppError> kiroku_search(const AppState& state, const std::string& question,
                                                          std::optional<uint64_t> limit) {
    // The cap is applied while the value is unsigned, so a huge limit becomes 20 rather than a
    // negative number after the cast.
    const int64_t n = limit ? static_cast<int64_t>(std::min<uint64_t>(*limit, 20)) : 5;
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto hits = search(*db, question, n);
    if (!hits) return err(std::move(hits).error());
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    auto hint = hits->empty() ? deep_dig_hint(question) : std::nullopt;
    j["deep_dig_hint"] = or_null(hint);
    j["hits"] = *hits;
    return j;
}

}  // namespace quorvane::kiroku
