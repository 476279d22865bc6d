/*
 * Builds the tray and wires its events. setup_app runs once: it re-enables start-with-the-system
 * when the stored version differs, builds the tray menu, shows the main window unless launched by
 * autostart, and starts the scan loop on a thread. The autostart check item is created empty,
 * captured by the menu handler, and filled in only after create_tray succeeds. Settings are shared
 * through the locked config in app_state and saved after each change.
 */
#include "main/app_setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "main/config.hpp"
#include "main/scan.hpp"
#include "main/site_origin.hpp"
#include "main/site_pages.hpp"
#include "main/state.hpp"

namespace fh {
namespace {

shell::Autostart* autostart_service(const shell::AppHandle& app) { return app.services().autostart(); }

// `if_failed` stands in both when there is no service and when the query fails.
bool query_enabled(shell::Autostart* service, bool if_failed) {
  if (!service) return if_failed;
  base::Result<bool> answer = service->is_enabled();
  return answer ? *answer : if_failed;
}

void switch_autostart(const shell::CheckItem& item, const shell::AppHandle& app) {
  shell::Autostart* service = autostart_service(app);
  // Toggles from the system's actual state, not the check mark; a failed query counts as off, so
  // the toggle then enables.
  const bool wanted = !query_enabled(service, false);
  if (service) {
    (void)(wanted ? service->enable() : service->disable());
  }
  // Re-read after the change; if that query fails, the wanted state is assumed to have taken
  // effect, and the check mark and autostart_off follow it.
  const bool now_on = query_enabled(service, wanted);
  (void)item.set_checked(now_on);
  auto config = app_state(app).config.lock();
  config->autostart_off = !now_on;
  (void)save_settings(*config);
}

}  // namespace

base::Status setup_app(bool started_by_autostart, const shell::AppHandle& app, const ThreadStarter& start) {
  State& state = app_state(app);
  {
    auto config = state.config.lock();
    // Runs once per version: after the stored version changes, enable is called again unless the
    // user turned autostart off, and the new version is saved.
    if (!config->autostart_off && config->autostart_version != kVersion) {
      if (shell::Autostart* service = autostart_service(app)) (void)service->enable();
      config->autostart_version = std::string(kVersion);
      (void)save_settings(*config);
    }
  }
  // Read after the possible enable above, so the check mark shows the result.
  const bool checked = query_enabled(autostart_service(app), false);

  const std::optional<shell::IconImage>& icon = app.default_window_icon();
  if (!icon) {
    std::fprintf(stderr, "window icon\n");
    std::exit(101);
  }

  // Shared so the handler's copy and the later assignment from tray_check refer to one item; a
  // click before that assignment would see an empty item.
  auto autostart_item = std::make_shared<shell::CheckItem>();
  shell::TrayConfig tray;
  tray.icon = *icon;
  tray.tooltip = "Fernhollow Companion";
  tray.menu = {
      {"open", "Open"},
      {"scan", "Scan now"},
      {"site", std::string(kSiteHost) + "/account"},
      {"autostart", "Start with Windows", true, checked},
      {"quit", "Quit"},
  };
  // The menu opens on a right click; a left click goes to on_tray_click.
  tray.menu_on_left_click = false;
  tray.on_menu = [autostart_item](const shell::AppHandle& a, std::string_view id) {
    on_tray_menu(*autostart_item, a, id);
  };
  tray.on_click = on_tray_click;
  if (base::Status made = app.create_tray(std::move(tray)); !made) return made;
  *autostart_item = app.tray_check("autostart");

  if (!started_by_autostart) show_main_window(app);

  // The starter throws std::system_error when no thread can be created.
  try {
    start([app] { scan_loop(app); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "error while running the companion: %s\n", e.what());
    std::exit(101);
  }
  return {};
}

void quit_companion(const shell::AppHandle& app) {
  // The state may not exist yet (a signal before setup); then nothing is saved.
  if (State* state = try_app_state(app)) close_settings(*state);
  app.exit(0);
}

void on_tray_menu(const shell::CheckItem& autostart_item, const shell::AppHandle& app, std::string_view id,
                  const ThreadStarter& start) {
  // The ids are those given in the tray menu in setup_app; any other id is ignored.
  if (id == "open") {
    show_main_window(app);
  } else if (id == "scan") {
    try {
      start([app] { scan_in_background(app); });
    } catch (const std::system_error&) {
      // Thrown out of the menu's callback it would end the program.
    }
  } else if (id == "site") {
    open_site_page(app, std::nullopt);
  } else if (id == "autostart") {
    switch_autostart(autostart_item, app);
  } else if (id == "quit") {
    quit_companion(app);
  }
}

void on_tray_click(const shell::AppHandle& app, const shell::TrayEvent& event) {
  // Only the release of a left-button click opens the window.
  if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up) {
    show_main_window(app);
  }
}

void show_main_window(const shell::AppHandle& app) {
  // Without a window named "main" nothing happens.
  std::optional<shell::Window> window = app.window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  // The close is cancelled and the window hidden, so the program stays in the tray; only
  // quit_companion ends it.
  if (event.kind() == shell::WindowEvent::Kind::CloseRequested) {
    event.prevent_close();
    (void)window.hide();
  }
}

}  // namespace fh
