// Calls a registered command as the page would and waits for its answer,
// sync or async alike. An unknown name answers the host's rejection.
#pragma once

#include <future>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/registry.h"

namespace quorvane::testing {

// The answer as the dispatcher hands it over: its long arrays, if any, still written as text.
inline Answer call_command_as_written(const std::string& name, nlohmann::json args, const AppState* state,
                                      AppHandle* app) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    if (!dispatch(name, std::move(args), state, app, [&answered](const Answer& a) { answered.set_value(a); }))
        return Answer::reject(command_not_found(name));
    return answer.get();
}

// The answer with its whole value, the long arrays written as text put in their places.
inline Answer call_command(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app) {
    Answer a = call_command_as_written(name, std::move(args), state, app);
    if (!a.arrays.empty()) {
        a.value = nlohmann::ordered_json::parse(written_text(a.value, a.arrays));
        a.arrays.clear();
    }
    return a;
}

}  // namespace quorvane::testing
