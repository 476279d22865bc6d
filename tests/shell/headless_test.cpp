/*
 * Drives the headless shell back end through the Controls fetched from an app handle. It covers
 * windows made from the context manifest, close requests routed through the window-event handler,
 * and page calls answered once through a Reply. It also covers events recorded for pages before
 * listeners run, a tray with checkable menu items, scripted folder picks, URLs and autostart,
 * state looked up by type, and the task loop that runs setup first and stops on exit. Each test
 * builds its own App from a Builder, so nothing carries over between tests.
 */
#include "shell/headless/headless.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::headless::CallResult;
using shell::headless::Controls;
using shell::headless::Emitted;

// With create set to false the window stays in the manifest but is never made, so lookups find
// nothing for it.
shell::WindowConfig window(std::string label, bool visible, bool create = true) {
  shell::WindowConfig w;
  w.label = std::move(label);
  w.visible = visible;
  w.create = create;
  return w;
}

shell::Context context_with(std::vector<shell::WindowConfig> windows) {
  shell::Context c;
  c.manifest.windows = std::move(windows);
  return c;
}

// The default context holds one hidden window labelled main. A build failure is reported with its
// error text.
shell::App build(shell::Builder builder, shell::Context context = context_with({window("main", false)})) {
  auto app = std::move(builder).build(std::move(context));
  EXPECT_TRUE(app.ok()) << app.error();
  return std::move(app.value());
}

TEST(Headless, WindowsFollowTheContextAndTheirCalls) {
  shell::App app = build(shell::Builder(), context_with({window("main", false), window("shown", true),
                                                         window("later", true, false)}));
  Controls& ui = shell::headless::controls(app.handle());

  // A window created visible also starts focused; a window with create off has no flags at all.
  EXPECT_FALSE(ui.window_flags("main")->visible);
  EXPECT_TRUE(ui.window_flags("shown")->visible);
  EXPECT_TRUE(ui.window_flags("shown")->focused);
  EXPECT_FALSE(ui.window_flags("later").has_value());

  auto main = app.handle().window("main");
  ASSERT_TRUE(main.has_value());
  // Minimizing through the controls first shows that show, unminimize and set_focus together
  // restore a visible, focused, unminimized window.
  ui.minimize("main");
  EXPECT_TRUE(main->show().ok());
  EXPECT_TRUE(main->unminimize().ok());
  EXPECT_TRUE(main->set_focus().ok());
  EXPECT_TRUE(main->is_visible());
  const auto flags = *ui.window_flags("main");
  EXPECT_TRUE(flags.visible && flags.focused && !flags.minimized);
  EXPECT_TRUE(main->hide().ok());
  EXPECT_FALSE(ui.window_flags("main")->visible);

  // Labels must be unique within the manifest; the second main fails the whole build with this
  // message.
  auto twice = shell::Builder().build(context_with({window("main", true), window("main", true)}));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "a window with the label `main` already exists");
}

TEST(Headless, CloseRequestGoesThroughTheHandler) {
  // Runs once preventing the close and once allowing it. request_close returns whether the handler
  // prevented the close. A prevented close leaves the window in place but hidden by the handler.
  // An allowed close is followed by a Destroyed event and removes the window from lookups.
  for (bool prevent : {true, false}) {
    std::vector<shell::WindowEvent::Kind> seen;
    shell::Builder builder;
    builder.on_window_event([&](const shell::Window& w, shell::WindowEvent& e) {
      seen.push_back(e.kind());
      if (prevent && e.kind() == shell::WindowEvent::Kind::CloseRequested) {
        e.prevent_close();
        (void)w.hide();
      }
    });
    shell::App app = build(std::move(builder), context_with({window("main", true)}));
    Controls& ui = shell::headless::controls(app.handle());

    EXPECT_EQ(ui.request_close("main"), prevent);
    if (prevent) {
      EXPECT_EQ(seen, std::vector{shell::WindowEvent::Kind::CloseRequested});
      EXPECT_FALSE(ui.window_flags("main")->visible);
    } else {
      EXPECT_EQ(seen, (std::vector{shell::WindowEvent::Kind::CloseRequested, shell::WindowEvent::Kind::Destroyed}));
      EXPECT_FALSE(app.handle().window("main").has_value());
    }
  }
}

TEST(Headless, PageCallsReachTheHandlerAndGetOneAnswer) {
  shell::Builder builder;
  // The handler returns true when it took the call, and false to let the shell answer with a
  // not-found error. ui.call waits for the answer even when it comes from a detached thread after
  // the handler has returned, as with later.
  builder.invoke_handler([](const shell::Call& call, const shell::AppHandle&, shell::Reply reply) {
    if (call.command == "later") {
      std::thread([reply] { reply.resolve("42"); }).detach();
      return true;
    }
    if (call.command == "echo") {
      // Only the resolve reaches the page; the reject after it is dropped because a Reply answers
      // once.
      reply.resolve(json::write_compact(call.args));
      reply.reject("second answers are dropped");
      return true;
    }
    return false;
  });
  shell::App app = build(std::move(builder));
  Controls& ui = shell::headless::controls(app.handle());

  EXPECT_EQ(ui.call("echo", json::Object{{"a", 1.5}}), (CallResult{true, R"({"a":1.5})"}));
  EXPECT_EQ(ui.call("later"), (CallResult{true, "42"}));
  // Command names match exactly, so Echo with a capital falls through to the not-found answer.
  EXPECT_EQ(ui.call("Echo"), (CallResult{false, "command Echo not found"}));
}

TEST(Headless, EventsReachThePagesThenTheListeners) {
  shell::App app = build(shell::Builder());
  Controls& ui = shell::headless::controls(app.handle());
  std::vector<std::size_t> seen_by_listener;
  // The listener records how many events the pages already had when it ran. Seeing 1 shows the
  // status event was recorded for pages before listeners were called. The listener does not fire
  // for other.
  app.handle().listen("status", [&](const std::string&) { seen_by_listener.push_back(ui.events().size()); });

  // An emit from another thread lands in the same recorded list, in emit order.
  std::thread([h = app.handle()] { h.emit("status", "{}"); }).join();
  app.handle().emit("other", "1");

  EXPECT_TRUE(ui.wait_for_events(2, std::chrono::seconds(1)));
  EXPECT_EQ(ui.events(), (std::vector<Emitted>{{"status", "{}"}, {"other", "1"}}));
  EXPECT_EQ(seen_by_listener, std::vector<std::size_t>{1});
  ui.clear_events();
  // After clear_events the count starts again from zero, so waiting for one event times out.
  EXPECT_FALSE(ui.wait_for_events(1, std::chrono::milliseconds(1)));
}

TEST(Headless, TrayRecordsItsMenuMarksAndEvents) {
  shell::App app = build(shell::Builder());
  Controls& ui = shell::headless::controls(app.handle());
  // Tray calls made before create_tray fail rather than being queued.
  EXPECT_FALSE(app.handle().tray_check("autostart").set_checked(true).ok());  // no tray yet

  std::vector<std::string> picked;
  std::vector<shell::MouseButton> clicks;
  shell::TrayConfig tray;
  tray.tooltip = "Fernhollow";
  // Only the autostart entry is checkable, and its mark starts set; scan is a plain item.
  tray.menu = {{"scan", "Scan now"}, {"autostart", "Start with the system", true, true}};
  tray.menu_on_left_click = false;
  tray.on_menu = [&](const shell::AppHandle&, std::string_view id) { picked.emplace_back(id); };
  tray.on_click = [&](const shell::AppHandle&, const shell::TrayEvent& e) { clicks.push_back(e.button); };
  ASSERT_TRUE(app.handle().create_tray(tray).ok());
  // A second tray cannot be created while one exists.
  EXPECT_FALSE(app.handle().create_tray(tray).ok());

  EXPECT_EQ(ui.check_mark("autostart"), true);
  EXPECT_TRUE(app.handle().tray_check("autostart").set_checked(false).ok());
  EXPECT_EQ(ui.check_mark("autostart"), false);
  // Setting a mark on a non-checkable item fails, and the item still has no mark.
  EXPECT_FALSE(app.handle().tray_check("scan").set_checked(true).ok());
  EXPECT_EQ(ui.check_mark("scan"), std::nullopt);

  // fire_menu and fire_tray deliver a menu pick and a click to on_menu and on_click, with the id
  // and the button.
  ui.fire_menu("scan");
  ui.fire_tray(shell::TrayEvent{shell::TrayEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Up});
  EXPECT_EQ(picked, std::vector<std::string>{"scan"});
  EXPECT_EQ(clicks, std::vector{shell::MouseButton::Left});
  EXPECT_EQ(ui.tray()->tooltip, "Fernhollow");
  EXPECT_FALSE(ui.tray()->menu_on_left_click);
}

TEST(Headless, ServicesAnswerFromTheScript) {
  shell::App app = build(shell::Builder());
  Controls& ui = shell::headless::controls(app.handle());
  shell::Services& services = app.handle().services();

  // queue_pick scripts one answer. Once the queue is empty a pick returns nullopt, and every title
  // asked for is kept in order.
  ui.queue_pick(std::filesystem::path("/games/wow"));
  EXPECT_EQ(services.pick_folder("first"), std::filesystem::path("/games/wow"));
  EXPECT_EQ(services.pick_folder("second"), std::nullopt);
  EXPECT_EQ(ui.picker_titles(), (std::vector<std::string>{"first", "second"}));

  services.open_url("https://fernhollow.gg/account");
  EXPECT_EQ(ui.opened_urls(), std::vector<std::string>{"https://fernhollow.gg/account"});

  shell::headless::FakeAutostart* fake = ui.fake_autostart();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(services.autostart(), fake);
  EXPECT_TRUE(services.autostart()->enable().ok());
  EXPECT_TRUE(fake->enabled());
  // A scripted failure makes disable return the given error and leave the fake enabled, yet the
  // attempt still counts.
  fake->fail_disable("access denied");
  EXPECT_EQ(services.autostart()->disable().error(), "access denied");
  EXPECT_TRUE(fake->enabled());
  EXPECT_EQ(fake->disable_calls(), 1);

  // When the builder is given its own autostart, the services hand out that one and the controls
  // expose no fake.
  auto own = std::make_shared<shell::headless::FakeAutostart>();
  shell::Builder with_own;
  with_own.autostart(own);
  shell::App other = build(std::move(with_own));
  EXPECT_EQ(other.handle().services().autostart(), own.get());
  EXPECT_EQ(shell::headless::controls(other.handle()).fake_autostart(), nullptr);
}

// Lookup is by type. When a type is registered twice the first pointer stays, and an unregistered
// type gives nullptr.
TEST(Headless, StateIsFoundByTypeAndTheFirstRegistrationHolds) {
  auto first = std::make_shared<int>(1);
  shell::Builder builder;
  builder.manage(first).manage(std::make_shared<int>(2));
  shell::App app = build(std::move(builder));
  EXPECT_EQ(app.handle().try_state<int>(), first.get());
  EXPECT_EQ(app.handle().try_state<double>(), nullptr);
}

TEST(Headless, LoopRunsSetupThenTasksUntilExit) {
  std::vector<std::string> order;
  shell::Builder builder;
  builder.setup([&](const shell::AppHandle&) {
    order.push_back("setup");
    return base::Status{};
  });
  shell::App app = build(std::move(builder));
  Controls& ui = shell::headless::controls(app.handle());
  // A task posted before run_loop still waits until setup has run. The exit task is posted from
  // another thread, and run_loop returns its code once that task runs.
  ui.post([&] { order.push_back("task"); });
  std::thread worker([&ui, h = app.handle()] {
    ui.post([h] { h.exit(3); });
  });
  worker.join();
  EXPECT_EQ(ui.run_loop(), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "task"}));
  EXPECT_EQ(ui.exit_code(), 3);
  // Calling run_setup after the loop succeeds without running setup again, so order keeps two
  // entries.
  EXPECT_TRUE(ui.run_setup().ok());  // runs once
  EXPECT_EQ(order.size(), 2u);
}

// run ends the whole process with the exit code, so it has to run in a death test's child process.
// Setup posts the exit as a task so that it happens inside the loop.
TEST(HeadlessDeathTest, RunEndsTheProcessWithTheExitCode) {
  EXPECT_EXIT(
      {
        shell::Builder builder;
        builder.setup([](const shell::AppHandle& app) {
          shell::headless::controls(app).post([app] { app.exit(7); });
          return base::Status{};
        });
        build(std::move(builder)).run();
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
