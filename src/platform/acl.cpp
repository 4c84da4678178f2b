/*
 * Decides which plugin calls of the page are granted, by exact match against a constant table of
 * plugin and command pairs. A name is first recognised by its prefix, then split at the bar and
 * looked up, and whatever has no row is refused. The address check for the opener stands apart
 * from the table: the grant of "open_url" says nothing about which addresses pass, so a caller
 * needs both answers. No function here keeps state.
 */
#include "platform/acl.h"

#include <array>

namespace quorvane::platform {

namespace {

// A row grants the pair, not the command alone: "is_enabled" stands under autostart, menu and
// window, and each needs its own row. No code here reads the counts in the group headings, so they
// must be changed along with the rows.
constexpr PluginGrant kGrants[] = {
    // app (8)
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"}, {"app", "register_listener"},
    {"app", "remove_listener"}, {"app", "supports_multiple_windows"}, {"app", "version"},
    {"app", "framework_version"},
    // autostart (3)
    {"autostart", "disable"}, {"autostart", "enable"}, {"autostart", "is_enabled"},
    // event (4)
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    // image (5)
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    // menu (22)
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"}, {"menu", "is_checked"},
    {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"}, {"menu", "popup"}, {"menu", "prepend"},
    {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_checked"}, {"menu", "set_enabled"},
    {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    // opener (2)
    {"opener", "open_url"}, {"opener", "reveal_item_in_dir"},
    // path (8)
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"}, {"path", "join"},
    {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    // resources (1)
    {"resources", "close"},
    // sql (4)
    {"sql", "close"}, {"sql", "execute"}, {"sql", "load"}, {"sql", "select"},
    // tray (12)
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_icon_with_as_template"}, {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"}, {"tray", "set_temp_dir_path"}, {"tray", "set_title"},
    {"tray", "set_tooltip"}, {"tray", "set_visible"},
    // webview (4)
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"}, {"webview", "webview_position"},
    {"webview", "webview_size"},
    // window (28)
    {"window", "activity_name"}, {"window", "available_monitors"}, {"window", "current_monitor"},
    {"window", "cursor_position"}, {"window", "get_all_windows"}, {"window", "inner_position"},
    {"window", "inner_size"}, {"window", "internal_toggle_maximize"}, {"window", "is_always_on_top"},
    {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"}, {"window", "is_focused"},
    {"window", "is_fullscreen"}, {"window", "is_maximizable"}, {"window", "is_maximized"},
    {"window", "is_minimizable"}, {"window", "is_minimized"}, {"window", "is_resizable"},
    {"window", "is_visible"}, {"window", "monitor_from_point"}, {"window", "outer_position"},
    {"window", "outer_size"}, {"window", "primary_monitor"}, {"window", "scale_factor"},
    {"window", "scene_identifier"}, {"window", "theme"}, {"window", "title"},
};

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// The span views the constant table itself, so it stays valid for the program's whole run.
std::span<const PluginGrant> plugin_grants() { return kGrants; }

// Tests the prefix alone: "plugin:app" without a bar still counts as a plugin call, and
// plugin_allowed then refuses it. A name shorter than the prefix yields a shorter piece and so
// false.
bool is_plugin_call(std::string_view name) { return name.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

bool plugin_allowed(std::string_view name, std::string_view window_label) {
    if (!is_plugin_call(name) || window_label != kGrantedWindow) return false;
    // The prefix test above must come first: substr throws when its start lies past the end of the
    // name.
    std::string_view rest = name.substr(kPluginPrefix.size());
    // The first bar splits: "plugin:app|version" gives "app" and "version". A further bar stays in
    // the command, which then equals no row.
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view plugin = rest.substr(0, bar), command = rest.substr(bar + 1);
    for (const PluginGrant& g : kGrants)
        if (plugin == g.plugin && command == g.command) return true;
    return false;
}

std::string acl_denied(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool opener_scope_allows(std::string_view url) {
    constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view p : kPrefixes)
        if (url.substr(0, p.size()) == p) return true;
    return false;
}

}  // namespace quorvane::platform
