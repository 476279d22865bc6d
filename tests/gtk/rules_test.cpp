// The rules the desktop bridge applies to every page call and every page
// address, and the asset look-up behind app://localhost/.
#include <gtest/gtest.h>

#include <string>

#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/gtk.bridge.hpp"
#include "shell/gtk/gtk.origin.hpp"

namespace {

using shell::gtk::Route;

// Accepted forms include an upper-case scheme and host, no path, and a query with fragment. The
// near misses include a host that only begins with localhost, a user part, a port, other schemes,
// an empty string and a null pointer. The message prints "(null)" so a failing null case is still
// named.
TEST(OwnOrigin, OnlyAppSchemeOnLocalhostWithoutPortOrUser) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"APP://LOCALHOST/index.html", true},
      {"app://localhost/x?y#z", true},
      {"app://localhost.evil.example/index.html", false},
      {"app://evil.example/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"https://localhost/index.html", false},
      {"http://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>hi</p>", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::gtk::is_own_origin(c.uri), c.own) << (c.uri ? c.uri : "(null)");
  }
}

// A bare name and a slash-led name resolve to the same address, so callers need not normalise the
// leading slash.
TEST(OwnOrigin, RelativePagesResolveOnIt) {
  EXPECT_EQ(shell::gtk::own_origin_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(shell::gtk::own_origin_url("/index.html"), "app://localhost/index.html");
}

// With the program's real permission table.
class RouteCall : public testing::Test {
 protected:
  // The table is built once for the suite from an app context with no assets, since only its
  // permissions are used. table_ stays null until this runs, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() { table_ = new shell::PermissionTable(fh::build_app_context({}).permissions); }
  static void TearDownTestSuite() { delete table_; }
  static const shell::PermissionTable& table() { return *table_; }
  static shell::PermissionTable* table_;
};
shell::PermissionTable* RouteCall::table_ = nullptr;

TEST_F(RouteCall, AdmitsWhatTheTableGrantsTheWindow) {
  struct Case {
    const char* command;
    Route route;
  };
  // Every case is routed as the own origin in window "main". An unknown command still routes to
  // Program and is refused later as not found, while window and app plugin calls come back as
  // Unsupported rather than as an error.
  const Case cases[] = {
      {"get_status", Route::Program},  // the program's own command needs no grant
      {"no_such_command", Route::Program},  // refused later, as not found
      {"plugin:event|listen", Route::ShellEvent},
      {"plugin:event|unlisten", Route::ShellEvent},
      {"plugin:event|emit", Route::ShellEvent},
      {"plugin:event|emit_to", Route::ShellEvent},
      {"plugin:window|title", Route::Unsupported},
      {"plugin:app|version", Route::Unsupported},
  };
  for (const Case& c : cases) {
    base::Result<Route> route = shell::gtk::route_call(table(), c.command, true, "main");
    ASSERT_TRUE(route.ok()) << c.command << ": " << route.error();
    EXPECT_EQ(*route, c.route) << c.command;
  }
}

TEST_F(RouteCall, RefusesWithAnErrorNamingTheCommand) {
  struct Case {
    const char* command;
    bool own_origin;
    const char* window;
  };
  // Each call must fail with an error containing the full command string. The last three cases
  // show that a grant held by another window, or a call from a foreign page, is refused even for
  // commands the previous test admits.
  const Case cases[] = {
      {"plugin:window|close", true, "main"},
      {"plugin:window|set_title", true, "main"},
      {"plugin:app|exit", true, "main"},
      {"plugin:webview|create_webview_window", true, "main"},
      {"plugin:autostart|enable", true, "main"},
      {"plugin:autostart|disable", true, "main"},
      {"plugin:autostart|is_enabled", true, "main"},
      {"plugin:nowhere|nothing", true, "main"},
      {"plugin:event|listen", true, "spare"},  // granted to `main` only
      {"get_status", false, "main"},           // a foreign page
      {"plugin:event|listen", false, "main"},
  };
  for (const Case& c : cases) {
    base::Result<Route> route = shell::gtk::route_call(table(), c.command, c.own_origin, c.window);
    ASSERT_FALSE(route.ok()) << c.command << " in " << c.window;
    EXPECT_NE(route.error().find(c.command), std::string::npos) << route.error();
  }
}

// Both paths go through the real embedded assets, and equal results show the leading slash is
// optional. The doctype check accepts either letter case.
TEST(LoadAsset, FindsThePageByEitherPathAndUnpacksIt) {
  const shell::Assets assets = fh::embedded_assets();
  base::Result<std::string> relative = shell::load_asset(assets, "index.html");
  base::Result<std::string> absolute = shell::load_asset(assets, "/index.html");
  ASSERT_TRUE(relative.ok()) << relative.error();
  ASSERT_TRUE(absolute.ok()) << absolute.error();
  EXPECT_EQ(*relative, *absolute);
  EXPECT_TRUE(relative->starts_with("<!DOCTYPE html>") || relative->starts_with("<!doctype html>"));
  EXPECT_NE(relative->find("<title>Fernhollow Companion</title>"), std::string::npos);
}

TEST(LoadAsset, UnknownOrDamagedIsAnError) {
  // The one entry holds plain text where compressed bytes belong, so the look-up finds it but
  // unpacking fails. The name "index.html" is reported as "/index.html", so the slash is added
  // before the message is built.
  const shell::Assets assets{{{"/index.html", "this is not brotli"}}, {}, {}};
  base::Result<std::string> missing = shell::load_asset(assets, "/style.css");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "asset /style.css not found");
  base::Result<std::string> damaged = shell::load_asset(assets, "index.html");
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().starts_with("asset /index.html cannot be unpacked: ")) << damaged.error();
}

TEST(LoadAsset, CutOffStreamIsAnError) {
  const shell::Assets real = fh::embedded_assets();
  ASSERT_FALSE(real.entries.empty());
  const std::string_view full = real.entries.front().brotli;
  // Half of the first real entry's compressed bytes form a stream that begins validly but ends
  // early. It must be an error, not a partial page.
  const shell::Assets cut{{{"/index.html", full.substr(0, full.size() / 2)}}, {}, {}};
  EXPECT_FALSE(shell::load_asset(cut, "/index.html").ok());
}

}  // namespace
