/*
 * Tests how platform::roaming_app_data picks a config folder from XDG_CONFIG_HOME and HOME, and
 * how fh::config_path builds the settings file path under that folder or under the current one.
 * Each case sets or clears both variables through ScopedEnv objects, so the variables change only
 * while those objects live.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "main/config.hpp"
#include "support/scoped_env.hpp"

namespace {

using fh::test::ScopedEnv;
using std::filesystem::path;

// A nullopt field leaves the variable unset, while an empty string sets it to nothing; an empty
// expected path means no folder could be chosen.
struct FolderCase {
  const char* what;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  path expected;
};

class RoamingAppData : public testing::TestWithParam<FolderCase> {};

TEST_P(RoamingAppData, FollowsTheXdgRules) {
  const FolderCase& c = GetParam();
  ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
  ScopedEnv home("HOME", c.home);
  EXPECT_EQ(platform::roaming_app_data(), c.expected) << c.what;
}

// Only absolute values count, so "relative xdg ignored" falls back to HOME plus "/.config" and
// gives "/home/u/.config"; a relative or empty HOME gives the empty path.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoamingAppData,
    testing::Values(
        FolderCase{"xdg wins", "/x/conf", "/home/u", "/x/conf"},
        FolderCase{"xdg alone", "/x/conf", std::nullopt, "/x/conf"},
        FolderCase{"relative xdg ignored", "conf", "/home/u", "/home/u/.config"},
        FolderCase{"empty xdg ignored", "", "/home/u", "/home/u/.config"},
        FolderCase{"home only", std::nullopt, "/home/u", "/home/u/.config"},
        FolderCase{"relative home", std::nullopt, "home/u", path()},
        FolderCase{"empty home", "", "", path()},
        FolderCase{"nothing set", std::nullopt, std::nullopt, path()}));

TEST(ConfigPath, LiesUnderTheKnownFolderOrTheCurrentOne) {
  // With HOME cleared, only XDG_CONFIG_HOME can supply the folder in the two blocks below.
  ScopedEnv home("HOME", std::nullopt);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/a");
    EXPECT_EQ(fh::config_path(), path("/tmp/a/Fernhollow/companion.json"));
  }
  {
    // Worked out anew on every call.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/b");
    EXPECT_EQ(fh::config_path(), path("/tmp/b/Fernhollow/companion.json"));
  }
  // With both variables unset, roaming_app_data finds nothing, and config_path falls back to "."
  // in front of the same relative part.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(fh::config_path(), path("./Fernhollow/companion.json"));
}

}  // namespace
