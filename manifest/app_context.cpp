#include "manifest/app_context.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "main/site_origin.hpp"
#include "manifest/permissions.hpp"
#include "manifest/semver.hpp"
#include "manifest/window_icon.hpp"
#include "shell/page_scripts.hpp"

namespace fh {
namespace {

constexpr std::string_view kProductName = "Fernhollow Companion";
constexpr std::string_view kVersion = "1.3.0";
constexpr std::string_view kIdentifier = "com.fernhollow.companion";
constexpr std::string_view kAuthors = "Fernhollow";
constexpr std::string_view kPackageName = "fernhollow-companion";
constexpr std::string_view kFrontendDist = "../ui";
constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.ico", "icons/icon.png"};

// The one window. Apart from its label and title only the size, the minimum
// size, centring and starting hidden differ from the shell's defaults.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 560;
  w.height = 480;
  w.min_width = 480;
  w.min_height = 400;
  w.center = true;
  w.visible = false;
  return w;
}

// No content security policy, no prototype freezing, no isolating frame and
// no capability: the window's grants are in the permission table.
shell::SecurityConfig security() { return shell::SecurityConfig{}; }

shell::AppManifest app_manifest() {
  shell::AppManifest m;
  m.product_name = std::string(kProductName);
  m.version = std::string(kVersion);
  m.identifier = std::string(kIdentifier);
  m.windows = {main_window()};
  m.security = security();
  m.tray_icon = false;
  m.global_page_api = true;
  m.frontend_dist = std::string(kFrontendDist);
  m.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));
  return m;
}

shell::PackageIdentity package_identity(const std::string& product_name) {
  shell::PackageIdentity p;
  p.name = product_name;
  // A constant that always parses; the tests hold it to that.
  p.version = parse_semver(kVersion).value();
  p.authors = std::string(kAuthors);
  p.description = "Carries your Fernhollow snapshots from World of Warcraft to " + std::string(kSiteHost);
  p.package_name = std::string(kPackageName);
  return p;
}

}  // namespace

std::string_view app_identifier() { return kIdentifier; }

shell::Context build_app_context(shell::Assets assets) {
  shell::Context context;
  context.manifest = app_manifest();
  context.assets = std::move(assets);
  context.default_window_icon = load_window_icon();
  context.package = package_identity(context.manifest.product_name);
  context.permissions = build_permission_table();
  context.page_scripts = {std::string(shell::page_api_script()), std::string(shell::autostart_page_script())};
  return context;
}

shell::Context app_context_thread(shell::Assets assets) { return build_app_context(std::move(assets)); }

}  // namespace fh
