/*
 * Tests the shell::Context that fh::build_app_context makes from the embedded assets: the
 * manifest's identity, its single window, its app and security settings, icons, page scripts and
 * permission counts. Other tests check that fh::app_context_thread keeps a given asset table, that
 * the embedded page unpacks to the source file, and how fh::parse_semver accepts and refuses
 * version strings.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/site_origin.hpp"
#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "manifest/semver.hpp"
#include "shell/assets.hpp"
#include "shell/page_scripts.hpp"

namespace {

// The context is built once, on first use, and shared by every test here, so the assets and the
// permission table are worked out only once.
const shell::Context& context() {
  static const shell::Context c = fh::build_app_context(fh::embedded_assets());
  return c;
}

TEST(AppContext, Identity) {
  const shell::AppManifest& m = context().manifest;
  EXPECT_EQ(m.product_name, "Fernhollow Companion");
  EXPECT_EQ(m.version, "1.3.0");
  EXPECT_EQ(m.identifier, "com.fernhollow.companion");
  EXPECT_FALSE(m.schema.has_value());
  EXPECT_FALSE(m.main_binary_name.has_value());

  const shell::PackageIdentity& p = context().package;
  EXPECT_EQ(p.name, m.product_name);
  // The package version is the manifest's "1.3.0" parsed into major, minor, patch, pre-release and
  // build parts.
  EXPECT_EQ(p.version, (shell::SemVer{1, 3, 0, "", ""}));
  EXPECT_EQ(p.authors, "Fernhollow");
  EXPECT_EQ(p.package_name, "fernhollow-companion");
  EXPECT_TRUE(p.description.ends_with(fh::kSiteHost)) << p.description;
}

TEST(AppContext, TheOneWindow) {
  ASSERT_EQ(context().manifest.windows.size(), 1u);
  const shell::WindowConfig& w = context().manifest.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Fernhollow Companion");
  EXPECT_EQ(w.width, 560);
  EXPECT_EQ(w.height, 480);
  EXPECT_EQ(w.min_width, 480);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);

  // Everything else is the shell's default.
  const shell::WindowConfig d;
  // Collects the window's boolean fields into a vector so that one comparison checks all of them
  // against a default-built WindowConfig; a flag left out of this list is not covered.
  const auto flags = [](const shell::WindowConfig& c) {
    return std::vector<bool>{c.resizable,     c.maximizable,   c.minimizable,
                             c.closable,      c.decorations,   c.shadow,
                             c.fullscreen,    c.maximized,     c.focus,
                             c.focusable,     c.transparent,   c.always_on_top,
                             c.always_on_bottom, c.skip_taskbar, c.visible_on_all_workspaces,
                             c.content_protected, c.drag_drop, c.zoom_hotkeys,
                             c.browser_extensions, c.incognito, c.autofill,
                             c.javascript};
  };
  EXPECT_EQ(flags(w), flags(d));
  // These pin the defaults themselves, so a change to a shell default also shows here and not only
  // in the comparison above.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_FALSE(w.zoom_hotkeys || w.always_on_top || w.skip_taskbar || w.fullscreen);
}

TEST(AppContext, AppSectionAndSecurity) {
  const shell::AppManifest& m = context().manifest;
  EXPECT_FALSE(m.security.csp || m.security.dev_csp);
  EXPECT_FALSE(m.security.freeze_prototype);
  EXPECT_FALSE(m.security.isolation);
  EXPECT_TRUE(m.security.capabilities.empty());
  EXPECT_FALSE(m.tray_icon);
  EXPECT_TRUE(m.global_page_api);
  EXPECT_EQ(m.frontend_dist, "../ui");
  EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_TRUE(m.plugins.empty());
}

TEST(AppContext, IconsScriptsAndPermissions) {
  const shell::Context& c = context();
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_FALSE(c.tray_icon.has_value());
  EXPECT_EQ(c.page_scripts, (std::vector<std::string>{std::string(shell::page_api_script()),
                                                      std::string(shell::autostart_page_script())}));
  // These counts match the eleven area manifests and the 92 allowed keys checked in the permission
  // table tests.
  EXPECT_EQ(c.permissions.manifests.size(), 11u);
  EXPECT_EQ(c.permissions.allowed.size(), 92u);
}

// The table handed in is taken over whole, also on a thread of its own.
TEST(AppContext, TakesOverTheAssetTable) {
  shell::Assets assets;
  assets.entries.push_back({"/probe.txt", "packed"});
  assets.global_hashes.push_back("sha256-x");
  shell::Context c;
  // join() makes sure the thread has finished writing c before the assertions read it.
  std::thread([&] { c = fh::app_context_thread(assets); }).join();
  ASSERT_EQ(c.assets.entries.size(), 1u);
  EXPECT_EQ(c.assets.entries[0].path, "/probe.txt");
  EXPECT_EQ(c.assets.global_hashes, assets.global_hashes);
  EXPECT_EQ(c.manifest.windows.size(), 1u);
}

TEST(EmbeddedPage, UnpacksToTheSourcePage) {
  const shell::Assets assets = fh::embedded_assets();
  ASSERT_EQ(assets.entries.size(), 1u);
  EXPECT_EQ(assets.entries[0].path, "/index.html");
  EXPECT_TRUE(assets.global_hashes.empty());
  EXPECT_TRUE(assets.page_hashes.empty());

  // FH_UI_INDEX names the source page on disk, and the unpacked asset must equal it byte for byte.
  std::ifstream in(FH_UI_INDEX, std::ios::binary);
  ASSERT_TRUE(in) << FH_UI_INDEX;
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const base::Result<std::string> page = shell::load_asset(assets, "/index.html");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(*page, source);
  // The stored compressed bytes must be less than half the size of the source, e.g. under 5000
  // bytes for a 10000-byte page.
  EXPECT_LT(assets.entries[0].brotli.size(), source.size() / 2);
}

TEST(SemVer, Parses) {
  struct Case {
    const char* text;
    shell::SemVer version;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and still parses; the pre-release
  // part is kept without its '-' and the build part without its '+'.
  const Case cases[] = {
      {"1.3.0", {1, 3, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-rc.1", {1, 2, 3, "rc.1", ""}},
      {"1.2.3+build-5", {1, 2, 3, "", "build-5"}},
      {"1.2.3-alpha+001", {1, 2, 3, "alpha", "001"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    const base::Result<shell::SemVer> v = fh::parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.version) << c.text;
  }
}

TEST(SemVer, Refuses) {
  // Refused forms include leading zeros, missing or extra parts, an empty pre-release identifier,
  // a trailing '-' or '+', spaces, '_' in an identifier, and 18446744073709551616, one past the
  // 64-bit maximum.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "a.b.c", "1.2.3-", "1.2.3+",
                           "1.2.3-rc..1", "1.2.3-rc.", "1.2.3 ", " 1.2.3", "1.2.3-r_c", "-1.2.3",
                           "18446744073709551616.0.0"}) {
    const base::Result<shell::SemVer> v = fh::parse_semver(text);
    EXPECT_FALSE(v.ok()) << '"' << text << '"';
    if (!v.ok()) {
      // The error message quotes the rejected text exactly, even when it is empty.
      EXPECT_EQ(v.error(), "invalid semantic version: \"" + std::string(text) + "\"");
    }
  }
}

}  // namespace
