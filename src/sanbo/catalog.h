// The advisor's three fixed catalogues: whom the user talks to (agents),
// which chat app answers behind the default agent (engines) and what a
// consultation starts from (genres). Route ids are never given out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::sanbo {

struct AgentDef {
    std::string_view code;
    std::string_view name;
    std::string_view role;
    std::string_view lead;
    std::string_view hello;
    std::string_view placeholder;
    std::string route;  // eight lowercase hex characters, or empty
    bool ready = false;
};

struct EngineDef {
    std::string_view code;
    std::string_view name;
    std::string_view sub;
    std::string_view note;
    std::string route;
    bool ready = false;
};

struct Genre {
    std::string_view code;
    std::string_view label;
};

// The route ids of the three engines. Each is an installation setting
// (QUORVANE_RELAY_ROUTE_A, _C, _B); a value that is not eight lowercase
// hex characters leaves the built-in one.
std::string route_of_engine(char code);

// The catalogues in their order (agents orin, sensei, rireki, gasshuku;
// engines A, C, B; genres keiei … sonota). Route ids read afresh.
std::vector<AgentDef> agent_catalog();
std::vector<EngineDef> engine_catalog();
const std::vector<Genre>& genre_catalog();

// sensei, rireki and gasshuku select their own rows; every other code the
// orin row.
AgentDef agent_row(std::string_view code);
// "B" → DEEP, "C" → NORMAL, anything else (also any other length) → FAST.
EngineDef engine_row(std::string_view code);

// The label of the genre with exactly this code; "その他" otherwise.
std::string_view genre_label(std::string_view code);

// The commands: objects with their keys in ascending order.
nlohmann::json sanbo_agents();
nlohmann::json sanbo_engines();
nlohmann::json sanbo_genres();

}  // namespace quorvane::sanbo
