// The headless back end's controls for tests. An app built by this back end
// (shell::Builder::build) runs in-process with no display: it records the
// events it emits, keeps windows as flags, answers the services from scripts
// and lets a test play the page, the tray and the window manager:
//
//   auto app = std::move(builder).build(context);
//   auto& ui = shell::headless::controls(app->handle());
//   ui.run_setup();
//   auto reply = ui.call("get_status");      // the page calls a command
//   ui.fire_menu("quit");                     // the user picks a tray item
//
// Every control is safe to use from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"
#include "shell/shell.hpp"

namespace shell::headless {

// One event as it reached the pages.
struct Emitted {
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

// The answer a page call got: resolved with a JSON text, or rejected.
struct CallResult {
  bool ok = false;
  std::string body;  // the JSON text, or the error
  friend bool operator==(const CallResult&, const CallResult&) = default;
};

struct WindowFlags {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
};

// A start-with-the-system service whose state and failures a test sets.
// The app uses one of these when the builder was given no service.
class FakeAutostart final : public Autostart {
 public:
  base::Result<bool> is_enabled() override;
  base::Status enable() override;
  base::Status disable() override;

  void set_enabled(bool on);
  bool enabled() const;
  // A non-empty text makes that operation fail with it from now on.
  void fail_is_enabled(std::string text);
  void fail_enable(std::string text);
  void fail_disable(std::string text);
  int enable_calls() const;
  int disable_calls() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::string is_enabled_error_, enable_error_, disable_error_;
  int enable_calls_ = 0, disable_calls_ = 0;
};

class Controls {
 public:
  virtual ~Controls() = default;

  // ---- the setup step and the event loop
  // Runs the builder's setup handler on the calling thread, once; a second
  // call returns the first call's result without running it again.
  virtual base::Status run_setup() = 0;
  // Runs the setup step, then queued tasks on the calling thread until
  // exit() is called; returns the exit code. App::run does the same and
  // then ends the process with that code.
  virtual int run_loop() = 0;
  // Queues a task for the event loop.
  virtual void post(std::function<void()> task) = 0;
  virtual std::optional<int> exit_code() const = 0;
  // A quit asked for from outside, as a signal gives it: runs the quit
  // handler on the calling thread (without one, exit(0)).
  virtual void request_quit() = 0;

  // ---- the page
  // Calls the registered command handler on the calling thread. A call that
  // it does not handle is rejected with "command <name> not found".
  virtual std::future<CallResult> invoke(std::string command, json::Value args = json::Object{},
                                         std::string window = "main") = 0;
  // invoke() and a wait for its answer; nullopt when none came in time.
  virtual std::optional<CallResult> call(std::string command, json::Value args = json::Object{},
                                         std::chrono::milliseconds wait = std::chrono::seconds(60)) = 0;

  // ---- events
  virtual std::vector<Emitted> events() const = 0;
  virtual void clear_events() = 0;
  // Waits until at least `count` events were emitted; false on time-out.
  virtual bool wait_for_events(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(60)) = 0;

  // ---- windows
  virtual std::optional<WindowFlags> window_flags(std::string_view label) const = 0;
  virtual void minimize(std::string_view label) = 0;
  // Asks to close the window as the window manager would: the window-event
  // handler gets CloseRequested; unless it prevents the close, the window
  // goes away. Returns whether the close was prevented.
  virtual bool request_close(std::string_view label) = 0;

  // ---- tray
  virtual std::optional<TrayConfig> tray() const = 0;
  // The mark of a check item of the tray menu; nullopt when there is none.
  virtual std::optional<bool> check_mark(std::string_view id) const = 0;
  virtual void fire_menu(std::string_view id) = 0;
  virtual void fire_tray(TrayEvent event) = 0;

  // ---- services
  // Answers of the folder picker, in order; an empty queue answers nullopt.
  virtual void queue_pick(std::optional<std::filesystem::path> answer) = 0;
  virtual std::vector<std::string> picker_titles() const = 0;
  virtual std::vector<std::string> opened_urls() const = 0;
  // The fake service, when the builder was given none; else nullptr.
  virtual FakeAutostart* fake_autostart() = 0;

  virtual AppHandle handle() = 0;
};

// The controls of an app built by this back end.
Controls& controls(const AppHandle& app);

}  // namespace shell::headless
