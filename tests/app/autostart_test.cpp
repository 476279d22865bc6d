/*
 * Checks the autostart entry on the XDG desktop side. It covers how the program path is quoted
 * into the Exec line, and that enabling writes the entry under the config home while disabling
 * removes it. It also covers how an existing entry's text decides whether it counts as enabled,
 * with each case checked both as text and as a file. One test hands the written entry to the
 * system's desktop-file-validate tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main/autostart.hpp"
#include "support/scoped_env.hpp"
#include "platform/xdg_autostart.hpp"
#include "support/temp_folder.hpp"

namespace fh {
namespace {

TEST(DesktopExec, QuotesEveryPathSoNothingCanBeInjected) {
  struct Case { std::string program; std::string exec; };
  const Case cases[] = {
      {"/usr/bin/fernhollow-companion", R"("/usr/bin/fernhollow-companion" --autostart)"},
      {"/opt/My Games/fh", R"("/opt/My Games/fh" --autostart)"},
      {"/opt/\"q\"/fh", R"("/opt/\\"q\\"/fh" --autostart)"},
      {"/opt/100%/%f", R"("/opt/100%%/%%f" --autostart)"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`" --autostart)"},
      {"/opt/a\\b", R"("/opt/a\\\\b" --autostart)"},
      {"/opt/a\nb", R"("/opt/a\nb" --autostart)"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_line(c.program, {"--autostart"}), c.exec);
}

TEST(XdgAutostart, EnableDisableAndIsEnabled) {
  test::TempFolder folder;
  test::ScopedEnv config_home("XDG_CONFIG_HOME", folder.path().string());
  const auto entry = folder.path() / "autostart" / "fernhollow-companion.desktop";
  XdgAutostart service({"--autostart"}, {}, "/opt/My \"Games\"/100%/fh");

  EXPECT_EQ(platform::autostart_entry_path(), entry);
  EXPECT_EQ(service.is_enabled().value(), false);
  ASSERT_TRUE(service.enable().ok());
  EXPECT_EQ(service.is_enabled().value(), true);
  const std::string text = test::file_bytes(entry);
  // As file text this is Exec="/opt/My \\"Games\\"/100%%/fh" --autostart, built by the same quote
  // escaping and percent doubling as the cases above.
  EXPECT_NE(text.find("\nExec=\"/opt/My \\\\\"Games\\\\\"/100%%/fh\" --autostart\n"), std::string::npos) << text;
  // rfind starting at position 0 can only match at the start, so this checks that the file begins
  // with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

  ASSERT_TRUE(service.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(service.is_enabled().value(), false);
}

// The entry as the desktop session reads it.
TEST(XdgAutostart, EntryIsEnabledAsTheSessionReadsIt) {
  struct Case { const char* text; bool enabled; };
  // Hidden=true or X-GNOME-Autostart-enabled=false turn the entry off, and spaces around = and
  // CRLF endings are accepted. Type must be Application, and only keys inside the [Desktop Entry]
  // group count. Text that does not parse reads as off.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=fh\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nHidden = true\n", false},
      {"[Desktop Entry]\r\nType=Application\r\nHidden=true\r\n", false},
      {"[Desktop Entry]\r\nType=Application\r\nExec=fh\r\n", true},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=maybe\n", true},  // not a boolean: the default
      {"[Desktop Entry]\nType=Link\n", false},
      {"[Desktop Entry]\nExec=fh\n", false},
      {"[Other]\nType=Application\n[Desktop Entry]\nType=Application\n[More]\nHidden=true\n", true},
      {"Type=Application\n", false},                                 // no group: does not parse
      {"[Desktop Entry]\nType=Application\nthis is no key\n", false},  // does not parse
      {"", false},
  };
  test::TempFolder folder;
  const auto entry = folder.path() / "fh.desktop";
  for (const auto& c : cases) {
    EXPECT_EQ(platform::autostart_entry_enabled(c.text), c.enabled) << c.text;
    test::put_file(entry, c.text);
    EXPECT_EQ(platform::autostart_is_enabled(entry).value(), c.enabled) << c.text;
  }
}

// Debian's validator accepts the written entry, also for a path that needs
// every kind of quoting.
TEST(XdgAutostart, WrittenEntryPassesTheDesktopFileValidator) {
  test::TempFolder folder;
  const auto entry = folder.path() / "fernhollow-companion.desktop";
  XdgAutostart service({"--autostart"}, entry, "/opt/My \"Games\"/100%/$HOME/`x`\\fh");
  ASSERT_TRUE(service.enable().ok());
  EXPECT_EQ(service.is_enabled().value(), true);
  // The path is wrapped in single quotes for the shell, and std::system gives 0 only when the
  // validator exits with status 0.
  const std::string command = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::file_bytes(entry);
}

TEST(XdgAutostart, OwnPathByDefault) {
  test::TempFolder folder;
  const auto entry = folder.path() / "fh.desktop";
  // With no program path given, the service writes own_program_path. The search below uses that
  // path's raw string, so it matches only when the path needs no escaping.
  XdgAutostart service({"--autostart"}, entry);
  ASSERT_TRUE(service.enable().ok());
  auto self = platform::own_program_path();
  ASSERT_TRUE(self.ok());
  EXPECT_NE(test::file_bytes(entry).find("Exec=\"" + self->string() + "\" --autostart\n"), std::string::npos);
}

}  // namespace
}  // namespace fh
