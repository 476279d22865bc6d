// The tray, the window and start with the system: the setup step that the
// shell runs once its event loop is ready, the tray's menu and click
// handlers, and the window-event handler (a close only hides the window).
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "main/commands.hpp"
#include "shell/shell.hpp"

namespace fh {

inline constexpr std::string_view kVersion = "1.3.0";

// Starts the background scanner on a thread from `start`; when none can be
// started the program stops with exit code 101.
base::Status setup_app(bool started_by_autostart, const shell::AppHandle& app,
                       const ThreadStarter& start = start_detached_thread);
// The tray's "Quit", and a quit asked for by a signal: the settings are
// saved when their file lacks ledger entries (a save in progress ends
// first), then the program ends with exit code 0. A transfer in flight is
// not waited for.
void quit_companion(const shell::AppHandle& app);
// "Scan now" runs one pass on a thread from `start`; when none can be
// started the item does nothing (the background passes go on).
void on_tray_menu(const shell::CheckItem& autostart_item, const shell::AppHandle& app, std::string_view id,
                  const ThreadStarter& start = start_detached_thread);
void on_tray_click(const shell::AppHandle& app, const shell::TrayEvent& event);
void show_main_window(const shell::AppHandle& app);
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

}  // namespace fh
