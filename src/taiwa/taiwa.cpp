#include "taiwa/taiwa.h"

#include "base/credential_mask.h"
#include "base/text.h"

namespace quorvane::taiwa {

namespace {

using persona::PersonaContent;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        text.remove_prefix(nl + 1);
    }
}

// Trimmed, and its lines trimmed, the empty ones dropped, joined by " / ".
// The answer stands inside its line of the document, which goes to the
// advisor: a carriage return, a line or paragraph separator or another
// control in it is one space, so that no answer begins a line of its own.
// A credential in it is masked first, while the answer still has its own
// lines: a private key's block, a key broken by a line break or a password
// on the line after its label is no longer seen once the lines are joined
// (the " / " between them would be taken for the value).
std::string fold_answer(std::string_view typed) {
    const std::string answer = mask_credentials(typed);
    std::string out;
    for (std::string_view line : split_lines(trim_unicode(answer))) {
        const std::string flat = one_line(line);
        std::string_view t = trim_unicode(flat);
        if (t.empty()) continue;
        if (!out.empty()) out += " / ";
        out += t;
    }
    return out;
}

// The first line in [from, to) whose trimmed text is `want`.
size_t find_trimmed(const std::vector<std::string_view>& lines, size_t from, size_t to, const std::string& want) {
    for (size_t i = from; i < to; ++i)
        if (trim_unicode(lines[i]) == want) return i;
    return to;
}

// The first line in [from, to) that begins with one of the prefixes.
size_t find_start(const std::vector<std::string_view>& lines, size_t from, size_t to,
                  std::initializer_list<std::string_view> prefixes) {
    for (size_t i = from; i < to; ++i)
        for (auto p : prefixes)
            if (lines[i].starts_with(p)) return i;
    return to;
}

// The document with the line of `label` under the question's section and
// subsection holding the folded answer; everything else as it was.
Result<std::string, persona::PersonaError> fill_line(const std::string& doc, const TaiwaQ& q, const std::string& label,
                                            std::string_view answer) {
    auto lines = split_lines(doc);
    const std::string section = std::string("## ") + q.section;
    size_t sec = find_trimmed(lines, 0, lines.size(), section);
    if (sec == lines.size()) return err(persona::PersonaError::other("章「" + section + "」が見つかりません"));
    size_t from = sec + 1;
    size_t to = find_start(lines, from, lines.size(), {"## "});
    if (*q.subsection) {
        const std::string sub = std::string("### ") + q.subsection;
        size_t h = find_trimmed(lines, from, to, sub);
        if (h == to) return err(persona::PersonaError::other("小節「" + sub + "」が見つかりません"));
        from = h + 1;
        to = find_start(lines, from, to, {"### ", "## "});
    }
    const std::string head = "- " + label + "：";
    size_t at = find_start(lines, from, to, {head});
    if (at == to) return err(persona::PersonaError::other("項目「" + head + "」が見つかりません"));

    const std::string filled = head + fold_answer(answer);
    std::string out;
    out.reserve(doc.size() + filled.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += i == at ? std::string_view(filled) : lines[i];
    }
    return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TaiwaQOut& q) {
    j = nlohmann::ordered_json::object();
    j["no"] = q.no;
    j["kata"] = q.kata;
    j["kata_label"] = q.kata_label;
    j["prompt"] = q.prompt;
    j["why"] = q.why;
    j["followup"] = q.followup;
    j["section"] = q.section;
    j["subsection"] = q.subsection;
    j["main_field"] = q.main_field;
    j["fu_field"] = q.fu_field;
    j["ai_generated"] = q.ai_generated;
    j["is_kata_start"] = q.is_kata_start;
    j["is_kata_end"] = q.is_kata_end;
}

std::vector<TaiwaQOut> questions() {
    const auto& b = bank();
    std::vector<TaiwaQOut> out;
    for (size_t i = 0; i < b.size(); ++i) {
        const TaiwaQ& q = b[i];
        TaiwaQOut o;
        o.no = static_cast<uint8_t>(i + 1);
        o.kata = q.kata;
        o.kata_label = kata_labels().at(q.kata - 1);
        o.prompt = q.prompt;
        o.why = q.why;
        o.followup = q.followup;
        o.section = q.section;
        o.subsection = q.subsection;
        o.main_field = q.main_field;
        o.fu_field = q.fu_field;
        o.ai_generated = q.ai_generated;
        o.is_kata_start = i == 0 || b[i - 1].kata != q.kata;
        o.is_kata_end = i + 1 == b.size() || b[i + 1].kata != q.kata;
        out.push_back(std::move(o));
    }
    return out;
}

std::string blank_template(std::string_view name) {
    std::string out = "# ペルソナ｜" + std::string(name) + "\n\n";
    out += "> このファイルは AI-Orin との対話で 1 問ずつ埋まっていきます。\n";
    out += "> 未回答の欄は正直に「未回答」と出しています。塊の切れ目でやめても、そこまでで使える形で残ります。\n\n";
    std::string section, subsection;
    for (const TaiwaQ& q : bank()) {
        if (q.section != section) {
            section = q.section;
            subsection.clear();
            out += "## " + section + "\n\n";
        }
        if (q.subsection != subsection && *q.subsection) out += "### " + std::string(q.subsection) + "\n";
        subsection = q.subsection;
        out += "- " + std::string(q.main_field) + "：" + kBlankPlaceholder + "\n";
        out += "- " + std::string(q.fu_field) + "：" + kBlankPlaceholder + "\n\n";
    }
    return out;
}

Result<PersonaContent, persona::PersonaError> write_answer(const fs::path& dir, std::string_view name, uint8_t no,
                                                  bool followup, std::string_view answer) {
    if (no < 1 || no > bank().size())
        return err(persona::PersonaError::other("no=" + std::to_string(no) + " の問いは台帳にありません"));
    const TaiwaQ& q = bank()[no - 1];
    const std::string label = followup ? q.fu_field : q.main_field;

    // Read, change and save as one step, so that two answers given at
    // once both land.
    return persona::update(dir, name, [&](const std::optional<std::string>& current) {
        return fill_line(current ? *current : blank_template(name), q, label, answer);
    });
}

// ---- commands --------------------------------------------------------------

Result<PersonaContent, persona::PersonaError> taiwa_create_blank(const std::string& name) {
    auto dir = persona::resolve_persona_dir();
    if (!dir) return err(dir.error());
    return persona::create_new(*dir, name, blank_template(name));
}

Result<PersonaContent, persona::PersonaError> taiwa_write_answer(const std::string& name, uint8_t no,
                                                                const std::string& kind, const std::string& answer) {
    if (kind != "main" && kind != "followup" && kind != "fu")
        return err(persona::PersonaError::other("kind は \"main\" か \"followup\"：" + kind));
    auto dir = persona::resolve_persona_dir();
    if (!dir) return err(dir.error());
    return write_answer(*dir, name, no, kind != "main", answer);
}

}  // namespace quorvane::taiwa
