// What the program hands the shell once at start-up: its identity, its one
// window, its embedded page, its default window icon, the page's permission
// table and the scripts the shell adds to every document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// RGBA pixels, four bytes per pixel, rows top to bottom.
struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const IconImage&, const IconImage&) = default;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the program's own origin
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true;
  bool transparent = false, always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false, visible_on_all_workspaces = false, content_protected = false;
  bool drag_drop = true, zoom_hotkeys = false, browser_extensions = false;
  bool incognito = false, autofill = true, javascript = true;
};

struct SecurityConfig {
  std::optional<std::string> csp, dev_csp;
  bool freeze_prototype = false;
  bool isolation = false;
  std::vector<std::string> capabilities;
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema, main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;
  bool global_page_api = true;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, std::string> plugins;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Embedded assets: path ("/index.html") to brotli-compressed bytes.
struct Asset {
  std::string_view path;
  std::string_view brotli;
};
struct Assets {
  std::vector<Asset> entries;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
};

// ---- page permissions ------------------------------------------------------
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};
struct AreaManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> groups;
};
struct CommandGrant {
  bool local = true;                 // the program's own origin
  std::string remote_pattern;        // when not local
  std::vector<std::string> windows;  // glob patterns of window labels
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope;
};
struct PermissionTable {
  std::map<std::string, AreaManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool app_permissions = false;
};

struct Context {
  AppManifest manifest;
  PackageIdentity package;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> app_icon;
  std::optional<IconImage> tray_icon;
  Assets assets;
  PermissionTable permissions;
  std::vector<std::string> page_scripts;
};

}  // namespace shell
