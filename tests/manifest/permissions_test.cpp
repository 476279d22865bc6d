/*
 * Tests fh::build_permission_table, shell::check_permission and shell::glob_match. The table is
 * built once and checked for its eleven area manifests, for the rule that ties each allow- and
 * deny- permission to one command, for the order of the default groups, and for the allowed map
 * from keys of the form "plugin:<area>|<command>" to grants. A parameterized suite then sends keys
 * through check_permission from given windows and origins. A hand-built table covers denials,
 * window patterns, remote grants and the program's own command list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manifest/permissions.hpp"
#include "shell/permissions.hpp"

namespace {

// The table is built once, on first use, and shared by all tests below.
const shell::PermissionTable& table() {
  static const shell::PermissionTable t = fh::build_permission_table();
  return t;
}

// Turns a command name into the form used in permission ids, e.g. "emit_to" becomes "emit-to".
std::string dashed(std::string s) {
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

TEST(PermissionTable, AreasCommandsAndDefaultGroups) {
  // permissions counts both allow- and deny- entries, so core:window's 158 stand for 79 commands;
  // core has no permissions of its own, and its 9 group entries name other areas' default groups.
  struct Row {
    std::string manifest;
    std::size_t permissions;
    std::size_t default_group;
  };
  const std::vector<Row> rows = {
      {"autostart", 6, 3},       {"core", 0, 9},      {"core:app", 32, 8},  {"core:event", 8, 4},
      {"core:image", 10, 5},     {"core:menu", 44, 22}, {"core:path", 16, 8}, {"core:resources", 2, 1},
      {"core:tray", 24, 12},     {"core:webview", 36, 4}, {"core:window", 158, 28},
  };
  ASSERT_EQ(table().manifests.size(), rows.size());
  std::size_t permissions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    const auto it = table().manifests.find(row.manifest);
    ASSERT_NE(it, table().manifests.end());
    const shell::AreaManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    ASSERT_TRUE(m.default_group.has_value());
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    EXPECT_EQ(m.default_group->permissions.size(), row.default_group);
    EXPECT_TRUE(m.groups.empty());
    permissions += m.permissions.size();
  }
  // 6+0+32+8+10+44+16+2+24+36+158 = 336.
  EXPECT_EQ(permissions, 336u);
}

// Each command has exactly an allow- and a deny- permission named after it,
// and every default group names allow- permissions of its own area.
TEST(PermissionTable, PermissionsFollowTheNamingRule) {
  for (const auto& [area, m] : table().manifests) {
    SCOPED_TRACE(area);
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      const std::vector<std::string>& named = allow ? p.allow : p.deny;
      const std::vector<std::string>& other = allow ? p.deny : p.allow;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      // For example, "allow-emit-to" allows exactly "emit_to", and its partner "deny-emit-to" must
      // exist in the same area.
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(named[0]));
      EXPECT_EQ(m.permissions.count((allow ? "deny-" : "allow-") + dashed(named[0])), 1u) << id;
    }
    // core's default group names other groups such as "core:path:default", not allow- permissions,
    // so the check below would fail for it.
    if (area == "core") continue;
    for (const std::string& ref : m.default_group->permissions) {
      EXPECT_TRUE(ref.starts_with("allow-") && m.permissions.count(ref) == 1) << ref;
    }
  }
}

TEST(PermissionTable, GroupOrders) {
  const auto& m = table().manifests;
  EXPECT_EQ(m.at("core").default_group->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(m.at("autostart").default_group->permissions,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(m.at("core:event").default_group->permissions,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  const std::vector<std::string>& app = m.at("core:app").default_group->permissions;
  ASSERT_EQ(app.size(), 8u);
  EXPECT_EQ(app[0], "allow-version");
  EXPECT_EQ(app[2], "allow-shell-version");
  EXPECT_EQ(app[7], "allow-supports-multiple-windows");
  const std::vector<std::string>& window = m.at("core:window").default_group->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

// The allowed table is exactly the nine core default groups, one local grant
// for "main" each; nothing denied, and no permission list of the program's.
TEST(PermissionTable, AllowedTableIsTheCoreDefaultGrant) {
  const shell::PermissionTable& t = table();
  // 92 is the sum of the nine core default groups: 8+4+28+4+8+5+1+22+12.
  EXPECT_EQ(t.allowed.size(), 92u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.app_permissions);
  for (const auto& [key, grants] : t.allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope.has_value());

    ASSERT_TRUE(key.starts_with("plugin:"));
    const std::size_t bar = key.find('|');
    ASSERT_NE(bar, std::string::npos);
    // 7 is the length of "plugin:", so "plugin:event|emit_to" gives the area "core:event" and the
    // permission "allow-emit-to"; because every key must map to a core area, autostart commands
    // have no grant.
    const std::string area = "core:" + key.substr(7, bar - 7);
    const std::string allow = "allow-" + dashed(key.substr(bar + 1));
    const auto& group = t.manifests.at(area).default_group->permissions;
    EXPECT_NE(std::find(group.begin(), group.end(), allow), group.end());
  }
}

// own_origin tells whether the calling page is on the program's own origin; admitted is the
// expected outcome.
struct CheckCase {
  const char* key;
  bool own_origin;
  const char* window;
  bool admitted;
};

// Lets gtest print a case readably when a parameterized test fails.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.key << (c.own_origin ? " own origin " : " foreign origin ") << '"' << c.window << '"';
}

class PermissionCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(PermissionCheck, AdmitsOnlyWhatIsGranted) {
  const CheckCase& c = GetParam();
  const base::Status s = shell::check_permission(table(), c.key, c.own_origin, c.window);
  EXPECT_EQ(s.ok(), c.admitted) << c.key << " from " << c.window << ": " << s.error();
  if (!s.ok()) {
    // Each refusal message must name the key that was refused.
    EXPECT_NE(s.error().find(c.key), std::string::npos) << s.error();
  }
}

// Commands outside the default groups (set_title, close, hide, exit, app_hide,
// create_webview_window and all autostart ones) have no grant; keys without '|', unknown areas and
// case changes are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionCheck,
    testing::Values(
        CheckCase{"plugin:event|listen", true, "main", true}, CheckCase{"plugin:event|emit_to", true, "main", true},
        CheckCase{"plugin:window|title", true, "main", true},
        CheckCase{"plugin:window|is_visible", true, "main", true},
        CheckCase{"plugin:window|set_title", true, "main", false},
        CheckCase{"plugin:window|close", true, "main", false}, CheckCase{"plugin:window|hide", true, "main", false},
        CheckCase{"plugin:app|version", true, "main", true},
        CheckCase{"plugin:app|shell_version", true, "main", true},
        CheckCase{"plugin:app|exit", true, "main", false}, CheckCase{"plugin:app|app_hide", true, "main", false},
        CheckCase{"plugin:webview|webview_size", true, "main", true},
        CheckCase{"plugin:webview|create_webview_window", true, "main", false},
        CheckCase{"plugin:autostart|enable", true, "main", false},
        CheckCase{"plugin:autostart|disable", true, "main", false},
        CheckCase{"plugin:autostart|is_enabled", true, "main", false},
        CheckCase{"plugin:nowhere|thing", true, "main", false}, CheckCase{"plugin:event", true, "main", false},
        CheckCase{"plugin:Event|listen", true, "main", false},
        // A granted key from any other window, or from a page not on the own origin.
        CheckCase{"plugin:event|listen", true, "mainx", false}, CheckCase{"plugin:event|listen", true, "", false},
        CheckCase{"plugin:event|listen", true, "Main", false},
        CheckCase{"plugin:event|listen", false, "main", false},
        // The program's own commands: no grant from the own origin, refused from any other.
        CheckCase{"get_status", true, "main", true}, CheckCase{"scan_now", true, "other", true},
        CheckCase{"get_status", false, "main", false}, CheckCase{"open_site", false, "main", false}));

// A refused plugin command lists its permission with the area prefix, e.g.
// "core:window:allow-close"; an unknown area or one of the program's own commands gets the bare
// message.
TEST(PermissionCheck, RefusalNamesTheCommandAndItsPermission) {
  const base::Status close = shell::check_permission(table(), "plugin:window|close", true, "main");
  EXPECT_EQ(close.error(),
            "plugin:window|close not allowed. Permissions associated with this command: core:window:allow-close");
  const base::Status autostart = shell::check_permission(table(), "plugin:autostart|is_enabled", true, "main");
  EXPECT_EQ(autostart.error(),
            "plugin:autostart|is_enabled not allowed. Permissions associated with this command: "
            "autostart:allow-is-enabled");
  EXPECT_EQ(shell::check_permission(table(), "plugin:nowhere|thing", true, "main").error(),
            "plugin:nowhere|thing not allowed");
  EXPECT_EQ(shell::check_permission(table(), "get_status", false, "main").error(), "get_status not allowed");
}

// The parts of the check that the program's own table leaves unused.
TEST(PermissionCheck, DenialsPatternsAndTheProgramsOwnList) {
  shell::PermissionTable t;
  shell::CommandGrant tools;
  // "tool-[0-9]*" needs one digit after "tool-" and then anything, so "tool-12b" matches and
  // "tool-x" does not; "pane?" needs exactly one more character, so "pane" fails.
  tools.windows = {"tool-[0-9]*", "pane?"};
  t.allowed["plugin:window|show"] = {tools};
  t.allowed["plugin:window|hide"] = {tools};
  shell::CommandGrant remote;
  remote.local = false;
  remote.remote_pattern = "https://*";
  remote.windows = {"*"};
  t.allowed["plugin:window|center"] = {remote};
  // A default-built grant in the denied map refuses hide from "tool-7" even though the tools grant
  // allows it there.
  t.denied["plugin:window|hide"] = {shell::CommandGrant{}};

  EXPECT_TRUE(shell::check_permission(t, "plugin:window|show", true, "tool-7").ok());
  EXPECT_TRUE(shell::check_permission(t, "plugin:window|show", true, "tool-12b").ok());
  EXPECT_TRUE(shell::check_permission(t, "plugin:window|show", true, "pane2").ok());
  EXPECT_FALSE(shell::check_permission(t, "plugin:window|show", true, "tool-x").ok());
  EXPECT_FALSE(shell::check_permission(t, "plugin:window|show", true, "pane").ok());
  EXPECT_FALSE(shell::check_permission(t, "plugin:window|hide", true, "tool-7").ok()) << "a denial wins";
  // The remote grant is not local, so it also does not admit the own-origin call below.
  EXPECT_FALSE(shell::check_permission(t, "plugin:window|center", false, "main").ok())
      << "a call carries no address to compare a remote pattern with";
  EXPECT_FALSE(shell::check_permission(t, "plugin:window|center", true, "main").ok());

  // Once the program keeps its own permission list, its commands need an allowed entry just like
  // plugin ones.
  t.app_permissions = true;
  EXPECT_FALSE(shell::check_permission(t, "get_status", true, "main").ok());
  t.allowed["get_status"] = {shell::CommandGrant{true, "", {"main"}, {}, std::nullopt}};
  EXPECT_TRUE(shell::check_permission(t, "get_status", true, "main").ok());
}

// '*' matches any run of characters, including none, and '?' matches exactly one character. A
// class may hold ranges and is negated by a leading '!' or '^'. A ']' right after the opening '['
// is taken literally, as is a trailing '-'. An unclosed '[' matches only itself, and an empty
// pattern matches only empty text.
TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "mai", false},       {"main", "main2", false},
      {"*", "", true},              {"*", "anything", true},      {"m*n", "main", true},
      {"m*n", "mainx", false},      {"*a*b", "xaxxab", true},     {"*a*b", "xaxxa", false},
      {"ma?n", "main", true},       {"ma?n", "man", false},       {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},   {"[!m]ain", "rain", true},    {"[^m]ain", "rain", true},
      {"w[0-9]", "w5", true},       {"w[0-9]", "wx", false},      {"[]]x", "]x", true},
      {"[a-]", "-", true},          {"[abc", "[abc", true},       {"[abc", "a", false},
      {"", "", true},               {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
