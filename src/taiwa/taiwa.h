// The persona question sheet: the bank of 33 questions in seven blocks, the
// fallback hints, the sheet's blank document and the writing of one answer
// into its line. The documents themselves belong to the persona store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "persona/persona_error.h"
#include "persona/store.h"

namespace quorvane::taiwa {

namespace fs = std::filesystem;

struct TaiwaQ {
    uint8_t no;
    uint8_t kata;
    const char* prompt;
    const char* why;
    const char* followup;
    const char* section;
    const char* subsection;  // may be empty
    const char* main_field;
    const char* fu_field;
    bool ai_generated;
};

struct TaiwaQOut {
    uint8_t no = 0;
    uint8_t kata = 0;
    std::string kata_label;
    std::string prompt;
    std::string why;
    std::string followup;
    std::string section;
    std::string subsection;
    std::string main_field;
    std::string fu_field;
    bool ai_generated = false;
    bool is_kata_start = false;
    bool is_kata_end = false;
};

void to_json(nlohmann::ordered_json& j, const TaiwaQOut& q);

// The value of every line not answered yet.
inline constexpr const char* kBlankPlaceholder = "（まだ答えていません）";

// The bank, in order.
const std::vector<TaiwaQ>& bank();
// The seven block labels, in block order.
const std::vector<std::string>& kata_labels();

std::vector<TaiwaQOut> questions();
std::vector<std::string> nige_michi();
// The sheet's blank document for `name`.
std::string blank_template(std::string_view name);
// Writes one answer (the main one, or the follow-up one) into its line.
Result<persona::PersonaContent, persona::PersonaError> write_answer(const fs::path& dir, std::string_view name,
                                                                    uint8_t no, bool followup,
                                                                    std::string_view answer);

// ---- commands --------------------------------------------------------------
Result<persona::PersonaContent, persona::PersonaError> taiwa_create_blank(const std::string& name);
Result<persona::PersonaContent, persona::PersonaError> taiwa_write_answer(const std::string& name, uint8_t no,
                                                                const std::string& kind, const std::string& answer);

}  // namespace quorvane::taiwa
