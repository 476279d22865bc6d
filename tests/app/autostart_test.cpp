#include <gtest/gtest.h>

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
  EXPECT_NE(text.find("\nExec=\"/opt/My \\\\\"Games\\\\\"/100%%/fh\" --autostart\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

  ASSERT_TRUE(service.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(service.is_enabled().value(), false);

  test::put_file(entry, "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_EQ(service.is_enabled().value(), false);
}

TEST(XdgAutostart, OwnPathByDefault) {
  test::TempFolder folder;
  const auto entry = folder.path() / "fh.desktop";
  XdgAutostart service({"--autostart"}, entry);
  ASSERT_TRUE(service.enable().ok());
  auto self = platform::own_program_path();
  ASSERT_TRUE(self.ok());
  EXPECT_NE(test::file_bytes(entry).find("Exec=\"" + self->string() + "\" --autostart\n"), std::string::npos);
}

}  // namespace
}  // namespace fh
