/*
 * Runs the setup step, the tray and the quit path on the headless shell. On first start, setup
 * switches autostart on and records the version, then shows or hides the main window depending on
 * the autostart flag. It also builds the tray and starts the background scanner. The tray menu
 * then scans, opens the site, toggles autostart, shows the window and quits. Death tests check
 * that a missing window icon or a missing thread ends the process with code 101 and a fixed
 * message.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "app/app_fixture.hpp"

namespace fh {
namespace {

using test::AppFixture;

// With no recorded version, setup calls enable once and saves version "1.3.0". The window, which
// test_context makes invisible, is shown.
TEST(Setup, FirstStartSwitchesAutostartOnAndRecordsTheVersion) {
  AppFixture fx;
  auto* autostart = fx.ui().fake_autostart();
  ASSERT_TRUE(fx.ui().run_setup().ok());
  EXPECT_EQ(autostart->enable_calls(), 1);
  auto saved = parse_config(test::file_bytes(fx.config_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->autostart_version, "1.3.0");
  EXPECT_FALSE(saved->autostart_off);
  EXPECT_EQ(fx.ui().check_mark("autostart"), true);
  EXPECT_TRUE(fx.ui().window_flags("main")->visible);
}

TEST(Setup, AutostartOffOrCurrentVersionLeavesTheServiceAlone) {
  // Either autostart_off set or the version already at "1.3.0" skips enable, writes no settings
  // file and leaves the tray mark off.
  for (auto [off, version] : {std::pair{true, "1.2.0"}, std::pair{false, "1.3.0"}}) {
    Config config;
    config.autostart_off = off;
    config.autostart_version = version;
    AppFixture fx(config);
    ASSERT_TRUE(fx.ui().run_setup().ok());
    EXPECT_EQ(fx.ui().fake_autostart()->enable_calls(), 0);
    EXPECT_FALSE(std::filesystem::exists(fx.config_file()));
    EXPECT_EQ(fx.ui().check_mark("autostart"), false);
  }
}

TEST(Setup, StartedByAutostartKeepsTheWindowHidden) {
  // When started by autostart, the window stays hidden, but the tray exists and the scanner
  // publishes its first pass.
  AppFixture fx({}, /*autostarted=*/true);
  ASSERT_TRUE(fx.ui().run_setup().ok());
  EXPECT_FALSE(fx.ui().window_flags("main")->visible);
  EXPECT_TRUE(fx.ui().tray().has_value());
  EXPECT_TRUE(fx.ui().wait_for_events(1));  // the background scanner ran its first pass
}

TEST(SetupDeathTest, NoDefaultWindowIconStopsWithExitCode101) {
  // The threadsafe style re-runs the whole test in the child process, so the environment below is
  // also set there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::Context context = test::test_context();
  // Without a default icon, setup ends the process with code 101 and only the text "window icon".
  context.default_window_icon.reset();
  shell::Builder builder;
  builder.manage(std::make_shared<State>(Config{}))
      .setup([](const shell::AppHandle& a) { return setup_app(/*started_by_autostart=*/false, a); });
  auto app = std::move(builder).build(std::move(context));
  ASSERT_TRUE(app.ok());
  auto& ui = shell::headless::controls(app->handle());
  test::TempFolder folder;
  // Points the config home at a temporary folder before setup runs.
  test::ScopedEnv config_home("XDG_CONFIG_HOME", folder.path().string());
  EXPECT_EXIT((void)ui.run_setup(), ::testing::ExitedWithCode(101), "^window icon\n$");
}

TEST(SetupDeathTest, NoThreadForTheBackgroundScannerStopsWithExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::Builder builder;
  builder.manage(std::make_shared<State>(Config{})).setup([](const shell::AppHandle& a) {
    // The ThreadStarter throws at once, and setup turns that into exit code 101 with the error's
    // message text.
    return setup_app(/*started_by_autostart=*/true, a, [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
  });
  auto app = std::move(builder).build(test::test_context());
  ASSERT_TRUE(app.ok());
  auto& ui = shell::headless::controls(app->handle());
  test::TempFolder folder;
  test::ScopedEnv config_home("XDG_CONFIG_HOME", folder.path().string());
  EXPECT_EXIT((void)ui.run_setup(), ::testing::ExitedWithCode(101),
              "^error while running the companion: Resource temporarily unavailable\n$");
}

TEST(Setup, TrayMenuAndIcon) {
  AppFixture fx;
  ASSERT_TRUE(fx.ui().run_setup().ok());
  auto tray = fx.ui().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Fernhollow Companion");
  // A left click does not open the menu; a later test shows that a left release shows the window
  // instead.
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon.width, 32u);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : tray->menu) items.emplace_back(item.id, item.label);
  // The items come in this fixed order. Index 3 is the autostart item, checked because the first
  // start enabled it.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"open", "Open"},
                                                                     {"scan", "Scan now"},
                                                                     {"site", "fernhollow.gg/account"},
                                                                     {"autostart", "Start with Windows"},
                                                                     {"quit", "Quit"}}));
  EXPECT_TRUE(tray->menu[3].check);
}

TEST(Tray, AutostartItemFollowsWhatTheServiceReports) {
  AppFixture fx;
  auto* service = fx.ui().fake_autostart();
  ASSERT_TRUE(fx.ui().run_setup().ok());  // switched on at first start

  // The first toggle disables: one disable call, the mark goes off and State records
  // autostart_off.
  fx.ui().fire_menu("autostart");
  EXPECT_EQ(service->disable_calls(), 1);
  EXPECT_EQ(fx.ui().check_mark("autostart"), false);
  EXPECT_TRUE(fx.state().config.lock()->autostart_off);

  fx.ui().fire_menu("autostart");
  // There are two enable calls in total, one from the first start and one from this toggle, and
  // the saved file also holds autostart_off false.
  EXPECT_EQ(service->enable_calls(), 2);
  EXPECT_EQ(fx.ui().check_mark("autostart"), true);
  EXPECT_FALSE(fx.state().config.lock()->autostart_off);
  auto saved = parse_config(test::file_bytes(fx.config_file()));
  EXPECT_FALSE(saved->autostart_off);
}

TEST(Tray, AutostartItemWhenTheServiceFails) {
  {  // enable fails and the service then says off: the mark stays off
    // With enable failing from setup onward, the toggle leaves the mark matching the service's off
    // answer, and the config records autostart_off.
    AppFixture fx;
    auto* service = fx.ui().fake_autostart();
    service->fail_enable("denied");
    ASSERT_TRUE(fx.ui().run_setup().ok());
    fx.ui().fire_menu("autostart");
    EXPECT_EQ(fx.ui().check_mark("autostart"), false);
    EXPECT_TRUE(fx.state().config.lock()->autostart_off);
  }
  {  // both queries fail: enable is tried and the wanted state stands
    AppFixture fx;
    auto* service = fx.ui().fake_autostart();
    ASSERT_TRUE(fx.ui().run_setup().ok());
    // With is_enabled failing, the toggle calls enable once more, and both the mark and the config
    // keep the wanted on state.
    service->fail_is_enabled("no answer");
    int before = service->enable_calls();
    fx.ui().fire_menu("autostart");
    EXPECT_EQ(service->enable_calls(), before + 1);
    EXPECT_EQ(fx.ui().check_mark("autostart"), true);
    EXPECT_FALSE(fx.state().config.lock()->autostart_off);
  }
}

TEST(Tray, OnlyALeftButtonReleaseShowsTheWindow) {
  using shell::TrayEvent;
  AppFixture fx({}, /*autostarted=*/true);
  ASSERT_TRUE(fx.ui().run_setup().ok());
  // A press, right and middle releases, a double click and a hover must all leave the window
  // hidden; only a left release shows and focuses it.
  const TrayEvent ignored[] = {
      {TrayEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Down},
      {TrayEvent::Kind::Click, shell::MouseButton::Right, shell::ButtonState::Up},
      {TrayEvent::Kind::Click, shell::MouseButton::Middle, shell::ButtonState::Up},
      {TrayEvent::Kind::DoubleClick, shell::MouseButton::Left, shell::ButtonState::Up},
      {TrayEvent::Kind::Enter, shell::MouseButton::Left, shell::ButtonState::Up},
  };
  for (const auto& event : ignored) fx.ui().fire_tray(event);
  EXPECT_FALSE(fx.ui().window_flags("main")->visible);
  fx.ui().fire_tray({TrayEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Up});
  EXPECT_TRUE(fx.ui().window_flags("main")->visible);
  EXPECT_TRUE(fx.ui().window_flags("main")->focused);
}

TEST(Tray, CloseHidesAndOpenBringsTheWindowBack) {
  AppFixture fx;
  ASSERT_TRUE(fx.ui().run_setup().ok());
  // The window is minimized first, so "open" must also restore it; the close request hides the
  // window rather than ending it.
  fx.ui().minimize("main");
  EXPECT_TRUE(fx.ui().request_close("main"));
  EXPECT_FALSE(fx.ui().window_flags("main")->visible);
  fx.ui().fire_menu("open");
  auto flags = *fx.ui().window_flags("main");
  EXPECT_TRUE(flags.visible);
  EXPECT_FALSE(flags.minimized);
  EXPECT_TRUE(flags.focused);
}

TEST(Tray, TwoQuickScansRunTwoPassesAndQuitExitsWithZero) {
  AppFixture fx({}, /*autostarted=*/true);
  ASSERT_TRUE(fx.ui().run_setup().ok());
  ASSERT_TRUE(fx.ui().wait_for_events(1));  // the background scanner's pass
  // Two scans fired back to back each run a pass, so with the first pass there are three events.
  fx.ui().fire_menu("scan");
  fx.ui().fire_menu("scan");
  EXPECT_TRUE(fx.ui().wait_for_events(3));
  fx.ui().fire_menu("site");
  EXPECT_EQ(fx.ui().opened_urls(), std::vector<std::string>{"https://fernhollow.gg/account"});
  // An unknown item id is ignored and sets no exit code.
  fx.ui().fire_menu("unknown");
  EXPECT_FALSE(fx.ui().exit_code());
  fx.ui().fire_menu("quit");
  EXPECT_EQ(fx.ui().exit_code(), 0);
}

// The tray's Quit and a quit by a signal alike: the ledger that a failed
// save left out of the file is written, and no save starts after it.
TEST(Quit, WritesALedgerTheFileLacksAndThenNoMore) {
  for (const bool by_signal : {false, true}) {
    Config config;
    // With the version already current, setup does not write the file, so the only settings write
    // is the one at quit.
    config.autostart_version = "1.3.0";  // the setup step saves nothing
    AppFixture fx(config, /*autostarted=*/true);
    ASSERT_TRUE(fx.ui().run_setup().ok());
    ASSERT_TRUE(fx.ui().wait_for_events(1));  // the background scanner's pass
    // A plain file placed where the settings folder goes makes the save fail, so the new ledger
    // entry is flagged with unsaved_ledger.
    const std::filesystem::path blocker = fx.config_file().parent_path();
    test::put_file(blocker, "a file where the settings folder should be");
    {
      // The lock is held only inside this block, which ends before the quit.
      auto settings = fx.state().config.lock();
      settings->uploaded["k1"] = Uploaded{"2024-01-01 00:00:00", "https://fernhollow.gg/s/1"};
      EXPECT_FALSE(save_settings(*settings, /*ledger_grew=*/true).ok());
      EXPECT_TRUE(settings->unsaved_ledger);
    }
    // Removing the blocker lets the quit path write the file, which then holds k1.
    std::filesystem::remove(blocker);

    if (by_signal) {
      fx.ui().request_quit();
    } else {
      fx.ui().fire_menu("quit");
    }
    EXPECT_EQ(fx.ui().exit_code(), 0) << by_signal;
    auto saved = parse_config(test::file_bytes(fx.config_file()));
    ASSERT_TRUE(saved.ok()) << by_signal;
    EXPECT_EQ(saved->uploaded.count("k1"), 1u);

    // After quit a save is refused and the file keeps autostart_off false, so no save runs once
    // quitting has begun.
    auto settings = fx.state().config.lock();
    settings->autostart_off = true;
    EXPECT_FALSE(save_settings(*settings).ok());
    EXPECT_FALSE(parse_config(test::file_bytes(fx.config_file()))->autostart_off);
  }
}

// A "Scan now" without a thread for its pass does nothing, and the program
// goes on.
TEST(Tray, ScanWithoutAThreadLeavesTheProgramRunning) {
  AppFixture fx({}, /*autostarted=*/true);
  const ThreadStarter no_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // A default CheckItem fills the item parameter. The throwing starter must neither escape as an
  // exception nor set an exit code.
  const shell::CheckItem unused;
  EXPECT_NO_THROW(on_tray_menu(unused, fx.handle(), "scan", no_thread));
  EXPECT_FALSE(fx.ui().exit_code());
}

}  // namespace
}  // namespace fh
