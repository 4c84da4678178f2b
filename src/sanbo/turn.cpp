#include "sanbo/turn.h"

#include <sqlite3.h>

#include <vector>

#include "base/app_paths.h"
#include "base/calendar.h"
#include "base/credential_mask.h"
#include "base/db.h"
#include "base/log.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "mf/metrics.h"
#include "mf/monthly.h"
#include "sanbo/call_name.h"
#include "sanbo/catalog.h"
#include "sanbo/context.h"
#include "sanbo/incidents.h"
#include "sanbo/relay.h"
#include "sanbo/seigousei.h"
#include "sanbo/sources.h"
#include "sanbo/stance.h"

namespace quorvane::sanbo {

namespace {

constexpr const char* kEngineSql = "SELECT engine FROM incident WHERE id = ?1";
constexpr const char* kConversationSql = "SELECT conversation_id FROM incident WHERE id = ?1";
constexpr const char* kKeepConversationSql =
    "UPDATE incident SET conversation_id = ?1 WHERE id = ?2 AND (conversation_id IS NULL OR conversation_id = '')";

std::optional<std::string> stored_text(Db& db, const char* sql, int64_t id) {
    auto st = first_row(db, sql, id);
    if (!st) return std::nullopt;
    return strict_text(*st, 0);
}

// Appends a block when the builder gave one.
void add(std::vector<std::string>& blocks, std::optional<std::string> block) {
    if (block) blocks.push_back(std::move(*block));
}

// Runs one group of builders on a connection of its own; the group is left
// out when its connection cannot be opened.
template <class F>
void group(const AppState& state, F builders) {
    auto db = open_app_db(state);
    if (!db) return;
    builders(*db);
}

}  // namespace

std::string load_engine(Db& db, int64_t incident_id) {
    auto engine = stored_text(db, kEngineSql, incident_id);
    if (!engine || engine->empty()) return "A";
    return *engine;
}

std::optional<std::string> load_conversation_id(Db& db, int64_t incident_id) {
    return stored_text(db, kConversationSql, incident_id);
}

std::string build_full_context(const AppState& state, std::string_view genre_code) {
    auto read = mf::read_latest_metrics(state);
    const std::optional<mf::MoneyMetrics> metrics =
        read ? std::optional<mf::MoneyMetrics>(std::move(read).value()) : std::nullopt;

    std::vector<std::string> blocks;
    blocks.push_back(format_kokoroe_prefix());
    blocks.push_back(genre_line(genre_code));
    group(state, [&](Db& a) {
        if (metrics) add(blocks, format_hani_prefix(a, *metrics));
        add(blocks, format_ninzu_prefix(a));
        add(blocks, format_nayose_prefix(a));
        add(blocks, format_kokyaku_sen_prefix(a));
    });
    if (metrics) add(blocks, format_metrics_prefix_for(genre_code, *metrics));
    add(blocks, format_monthly_prefix(mf::read_monthly_series(state)));
    group(state, [&](Db& b) { add(blocks, format_seigousei_prefix(b)); });
    group(state, [&](Db& c) {
        add(blocks, format_payment_prefix(c));
        if (metrics) add(blocks, format_uriage_gap_prefix(c, *metrics));
        add(blocks, format_shohin_prefix(c));
    });
    group(state, [&](Db& d) {
        auto stance = read_stance(d, metrics ? metrics->atmark : std::nullopt);
        if (stance) {
            blocks.push_back(format_stance_prefix(*stance));
            add(blocks, format_missing_prefix(d, *stance, metrics && metrics->has_data));
        }
        add(blocks, format_customer_prefix(d));
        if (metrics) add(blocks, format_target_prefix(d, *metrics));
    });

    const ContextSources sources = context_sources();
    auto config = app_config_dir();
    std::optional<std::string> persona;
    if (config && sources.latest_persona_body) persona = sources.latest_persona_body(*config);
    add(blocks, format_persona_prefix(persona));
    if (config && sources.aidoku_prefix) add(blocks, sources.aidoku_prefix(*config));

    // Everything here leaves for the chat service: a key that stands in a
    // topic, a persona document or the profile is masked on the way out.
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i) out.push_back('\n');
        out += mask_credentials(blocks[i]);
    }
    return out;
}

Result<nlohmann::json, AppError> sanbo_send(const AppState& state, const SendArgs& args) {
    // 1. The agent, and whether it is connected at all.
    const std::string agent_code = args.agent.value_or("orin");
    const AgentDef agent = agent_row(agent_code);
    if (!agent.ready || agent.route.empty())
        return err(std::string(agent.name) + " はまだ中身が繋がっていません（画面だけ先にできています）。");

    // 2–3. The engine: the one stored on an existing consultation.
    std::string engine_code = args.engine.value_or("A");
    if (args.incident_id) {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        engine_code = load_engine(*db, *args.incident_id);
    }
    const EngineDef engine = engine_row(engine_code);

    // 4. The route: the engine's for the default agent, the agent's own
    // for any other code.
    std::string route = agent.route;
    if (agent_code == "orin") {
        if (!engine.ready || engine.route.empty())
            return err(std::string(engine.name) +
                       " はまだ中身が繋がっていません。上のスイッチで、動いているエンジンを選んでください。");
        route = engine.route;
    }

    // 5. The consultation.
    int64_t incident_id = 0;
    std::optional<std::string> stored_conversation;
    {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        if (args.incident_id) {
            incident_id = *args.incident_id;
            stored_conversation = load_conversation_id(*db, incident_id);
        } else {
            auto id = start_incident(*db, now_ymd_hms(), args.next_topic, args.prev_summary, engine_code);
            if (!id) return err(std::move(id).error());
            incident_id = *id;
        }
    }

    // 6–8. Context and query.
    const std::string genre_code = args.genre.value_or("sonota");
    const std::string context =
        args.include_metrics.value_or(true) ? build_full_context(state, genre_code) : genre_line(genre_code);
    const std::string query = context + "\n\n" + args.message;

    // 9. The question is stored before anything is sent.
    {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        auto saved = save_message(*db, incident_id, "me", args.message, std::nullopt);
        if (!saved) return err(std::move(saved).error());
    }

    // 10–11. The exchange.
    ChatInputs inputs;
    inputs.prev_summary = args.prev_summary;
    inputs.next_topic = args.next_topic;
    // The call name leaves beside the query, as typed into the settings:
    // a key pasted there goes out masked as everything else does.
    if (auto name = call_name()) inputs.call_name = mask_credentials(*name);
    log_info("sanbo_send: consultation " + std::to_string(incident_id) + " asks the relay");
    auto reply = call_dify(route, query, inputs, stored_conversation);
    if (!reply) return err(std::move(reply).error());

    // 12. The answer, and the first conversation id (an empty stored one
    // counts as none, so a later reply's id is kept).
    {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        auto saved = save_message(*db, incident_id, "ai", reply->answer, reply->message_id);
        if (!saved) return err(std::move(saved).error());
        const bool none_stored = !stored_conversation || stored_conversation->empty();
        if (none_stored && reply->conversation_id) {
            if (auto r = db->run(kKeepConversationSql, *reply->conversation_id, incident_id); !r)
                return err(AppError::db(r.error()));
        }
    }

    nlohmann::json answer = nlohmann::json::object();
    answer["incident_id"] = incident_id;
    answer["conversation_id"] = or_null<nlohmann::json>(reply->conversation_id);
    answer["answer"] = reply->answer;
    answer["message_id"] = or_null<nlohmann::json>(reply->message_id);
    answer["metrics_prefix_added"] = true;
    answer["agent"] = std::string(agent.code);
    return answer;
}

}  // namespace quorvane::sanbo
