// What the page may call of the platform layer: the allow-list of plugin
// commands, addressed on the bridge as "plugin:" + plugin + "|" + command.
// Every grant applies to the window "main" and the page's own origin only.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvane::platform {

struct PluginGrant {
    const char* plugin;
    const char* command;
};

inline constexpr const char* kGrantedWindow = "main";

std::span<const PluginGrant> plugin_grants();

// True for a name of the form "plugin:…|…"; such a call never reaches the
// command registry.
bool is_plugin_call(std::string_view name);

// True when a grant names exactly this call for the given window.
bool plugin_allowed(std::string_view name, std::string_view window_label);

// "Command {} not allowed by ACL".
std::string acl_denied(std::string_view name);

// The opener's address scope: mailto:*, tel:*, http://*, https://*.
bool opener_scope_allows(std::string_view url);

}  // namespace quorvane::platform
