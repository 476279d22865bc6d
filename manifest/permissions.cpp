/*
 * Builds the page's permission table from the constant area list. build_permission_table registers
 * `core`, whose default group names the nine area groups, then gives every area a manifest through
 * area_manifest. Each area whose default group kCoreDefault lists also gets a grant to window
 * "main" for each of its default commands. area_manifest turns every command into an allow- and a
 * deny- permission through add_permissions, and split_names breaks up the blank-separated lists
 * all these steps read. autostart's group is not in kCoreDefault, so that area gets a manifest but
 * no grant.
 */
#include "manifest/permissions.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace fh {
namespace {

// One area of commands, its command names separated by blanks: those of its
// default group, in the group's order, and the rest, which have their
// permissions but no grant.
struct Area {
  std::string_view manifest;    // "core:window"
  std::string_view short_name;  // "window", as in "plugin:window|title"
  std::string_view defaults;
  std::string_view others;
};

// clang-format off
constexpr std::array<Area, 10> kAreas{{
    {"autostart", "autostart",
     "enable disable is_enabled",
     ""},
    {"core:app", "app",
     "version name shell_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows",
     "app_hide app_show default_window_icon exit fetch_data_store_identifiers remove_data_store "
     "set_app_theme set_dock_visibility"},
    {"core:event", "event",
     "listen unlisten emit emit_to",
     ""},
    {"core:image", "image",
     "new from_bytes from_path rgba size",
     ""},
    {"core:menu", "menu",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon",
     ""},
    {"core:path", "path",
     "resolve_directory resolve normalize join dirname extname basename is_absolute",
     ""},
    {"core:resources", "resources",
     "close",
     ""},
    {"core:tray", "tray",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click",
     ""},
    {"core:webview", "webview",
     "get_all_webviews webview_position webview_size internal_toggle_devtools",
     "clear_all_browsing_data create_webview create_webview_window print reparent "
     "set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_show"},
    {"core:window", "window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
     "is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point "
     "available_monitors cursor_position theme is_always_on_top activity_name scene_identifier "
     "internal_toggle_maximize",
     "center close create destroy hide maximize minimize request_user_attention set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen "
     "set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable "
     "set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme "
     "set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging toggle_maximize unmaximize unminimize"},
}};
// clang-format on

// The default group of `core`, in its order: the nine area groups.
constexpr std::array<std::string_view, 9> kCoreDefault{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The only window the table grants to; it matches the label of the window the application context
// builds.
constexpr std::string_view kGrantedWindow = "main";

// Splits at single blanks: "a b" gives {"a", "b"} and "" gives no names, so an empty `others` adds
// nothing. The views point into the constant table's text.
std::vector<std::string_view> split_names(std::string_view names) {
  std::vector<std::string_view> out;
  while (!names.empty()) {
    const std::size_t blank = names.find(' ');
    out.push_back(names.substr(0, blank));
    // Without a further blank the last name runs to the end and the rest is dropped; otherwise the
    // blank is skipped as well.
    names.remove_prefix(blank == std::string_view::npos ? names.size() : blank + 1);
  }
  return out;
}

// `is_enabled` is named `is-enabled` in its permissions.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    // Only underscores change: "set_always_on_top" becomes "set-always-on-top".
    if (c == '_') c = '-';
  }
  return out;
}

// The grant of core's default group reaches an area through the area's own
// default group.
bool granted(const Area& area) {
  // "core:window" gives "core:window:default", which kCoreDefault lists; "autostart" gives
  // "autostart:default", which it does not.
  const std::string group = std::string(area.manifest) + ":default";
  for (std::string_view name : kCoreDefault) {
    if (name == group) return true;
  }
  return false;
}

shell::PermissionGroup default_group(std::vector<std::string> permissions) {
  return shell::PermissionGroup{"default", "", std::move(permissions)};
}

void add_permissions(shell::AreaManifest& manifest, std::string_view command) {
  // Only the permission's name is dashed; the command inside stays as written: "is_enabled" gives
  // "allow-is-enabled" listing "is_enabled".
  const std::string allow = "allow-" + dashed(command);
  const std::string deny = "deny-" + dashed(command);
  // The allow permission lists the command in its first list, the deny one in its second;
  // assigning by name keeps one entry per permission name.
  manifest.permissions[allow] = shell::CommandPermission{allow, {std::string(command)}, {}};
  manifest.permissions[deny] = shell::CommandPermission{deny, {}, {std::string(command)}};
}

shell::AreaManifest area_manifest(const Area& area) {
  shell::AreaManifest manifest;
  std::vector<std::string> group;
  // The group takes the allow- names in the order of `defaults`.
  for (std::string_view command : split_names(area.defaults)) {
    add_permissions(manifest, command);
    group.push_back("allow-" + dashed(command));
  }
  // These commands get both permissions but join no group and are never granted here.
  for (std::string_view command : split_names(area.others)) add_permissions(manifest, command);
  manifest.default_group = default_group(std::move(group));
  return manifest;
}

shell::CommandGrant local_grant_for_main() {
  shell::CommandGrant grant;
  grant.local = true;
  grant.windows = {std::string(kGrantedWindow)};
  return grant;
}

}  // namespace

// `manifests` is keyed by area name; `allowed` is keyed by "plugin:<short name>|<command>" and
// maps to a list holding one grant.
shell::PermissionTable build_permission_table() {
  shell::PermissionTable table;
  shell::AreaManifest core;
  // The core group lists area groups, not commands, in kCoreDefault's order.
  core.default_group = default_group({kCoreDefault.begin(), kCoreDefault.end()});
  table.manifests["core"] = std::move(core);

  for (const Area& area : kAreas) {
    table.manifests[std::string(area.manifest)] = area_manifest(area);
    // Only default commands of a granted area enter `allowed`: "plugin:window|title" is allowed,
    // "plugin:window|set_title" is not.
    if (!granted(area)) continue;
    for (std::string_view command : split_names(area.defaults)) {
      table.allowed["plugin:" + std::string(area.short_name) + "|" + std::string(command)] = {
          local_grant_for_main()};
    }
  }
  table.app_permissions = false;
  return table;
}

}  // namespace fh
