// The application shell as the program sees it: a builder that takes the
// program's registrations and a Context, and an application handle that is
// cheap to copy and safe to use from any thread (state by type, events,
// windows, the tray, the services and exit). A back end (desktop or headless)
// implements `Runtime` and `build`; nothing here names one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"
#include "shell/context.hpp"
#include "shell/page_call.hpp"

namespace shell {

class AppHandle;

// ---- page calls --------------------------------------------------------------

// The one reply of one page call. Copies share the call: the first
// resolve/reject wins, later ones are ignored. Usable from any thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_or_error)>;
  explicit Reply(Sink sink);
  void resolve(std::string json_text) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Returns whether it handled the call; a handled call gets exactly one reply.
using CommandHandler = std::function<bool(const Call&, const AppHandle&, Reply)>;

// ---- windows -------------------------------------------------------------------
class Window {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual base::Status show() = 0;
    virtual base::Status unminimize() = 0;
    virtual base::Status set_focus() = 0;
    virtual base::Status hide() = 0;
    virtual bool is_visible() const = 0;
  };
  Window(std::string label, std::shared_ptr<Impl> impl) : label_(std::move(label)), impl_(std::move(impl)) {}
  const std::string& label() const { return label_; }
  base::Status show() const { return impl_->show(); }
  base::Status unminimize() const { return impl_->unminimize(); }
  base::Status set_focus() const { return impl_->set_focus(); }
  base::Status hide() const { return impl_->hide(); }
  bool is_visible() const { return impl_->is_visible(); }

 private:
  std::string label_;
  std::shared_ptr<Impl> impl_;
};

class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Moved, Resized, Destroyed, Other };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }  // only meaningful for CloseRequested
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

// ---- tray ----------------------------------------------------------------------
struct MenuItem {
  std::string id;
  std::string label;
  bool check = false;    // a check item
  bool checked = false;  // its mark at creation
  bool enabled = true;
};

// A handle on a check item of the tray menu, for setting its mark later.
class CheckItem {
 public:
  using Setter = std::function<base::Status(bool)>;
  CheckItem() = default;
  explicit CheckItem(Setter set) : set_(std::move(set)) {}
  base::Status set_checked(bool on) const {
    return set_ ? set_(on) : base::Status(base::error("check item is not in a menu"));
  }

 private:
  Setter set_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayConfig {
  IconImage icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const AppHandle&, std::string_view id)> on_menu;
  std::function<void(const AppHandle&, const TrayEvent&)> on_click;
};

// ---- services ------------------------------------------------------------------
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual base::Result<bool> is_enabled() = 0;
  virtual base::Status enable() = 0;
  virtual base::Status disable() = 0;
};

class Services {
 public:
  virtual ~Services() = default;
  // The folder picker, folders only, modal; nullopt when cancelled or failed.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
  // Hands an address to the desktop's default handler; failures are ignored.
  virtual void open_url(std::string_view url) = 0;
  // The start-with-the-system service registered with the builder (may be null).
  virtual Autostart* autostart() = 0;
};

// ---- the runtime a back end provides ----------------------------------------
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void* find_state(std::type_index type) const = 0;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual std::optional<Window> window(std::string_view label) = 0;
  virtual const std::optional<IconImage>& default_window_icon() const = 0;
  virtual Services& services() = 0;
  virtual base::Status create_tray(TrayConfig config) = 0;  // one tray icon, kept until exit
  virtual CheckItem tray_check(std::string_view id) = 0;    // a check item of the tray's menu
  virtual void exit(int code) = 0;
  virtual void listen(std::string event, std::function<void(const std::string& payload)> handler) = 0;
};

[[noreturn]] void state_not_managed(std::string_view type_name);

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Runtime> rt) : rt_(std::move(rt)) {}

  template <class T>
  T* try_state() const { return static_cast<T*>(rt_->find_state(typeid(T))); }
  template <class T>
  T& state(std::string_view type_name) const {
    if (T* t = try_state<T>()) return *t;
    state_not_managed(type_name);
  }

  void emit(std::string_view event, std::string payload_json) const { rt_->emit(event, std::move(payload_json)); }
  void listen(std::string event, std::function<void(const std::string&)> handler) const {
    rt_->listen(std::move(event), std::move(handler));
  }
  std::optional<Window> window(std::string_view label) const { return rt_->window(label); }
  const std::optional<IconImage>& default_window_icon() const { return rt_->default_window_icon(); }
  Services& services() const { return rt_->services(); }
  base::Status create_tray(TrayConfig config) const { return rt_->create_tray(std::move(config)); }
  CheckItem tray_check(std::string_view id) const { return rt_->tray_check(id); }
  void exit(int code) const { rt_->exit(code); }

  Runtime& runtime() const { return *rt_; }

 private:
  std::shared_ptr<Runtime> rt_;
};

// ---- the builder -----------------------------------------------------------------
using SetupHandler = std::function<base::Status(const AppHandle&)>;
// A quit asked for from outside the program: SIGTERM (the session ends),
// SIGINT (Ctrl+C in its terminal) or SIGHUP (its terminal went away). Runs on
// the event-loop thread; without one the event loop ends with exit code 0.
using QuitHandler = std::function<void(const AppHandle&)>;

struct ManagedState {
  std::type_index type;
  std::shared_ptr<void> value;
};

class App {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual AppHandle handle() = 0;
    [[noreturn]] virtual void run() = 0;  // runs the event loop; exits the process
  };
  explicit App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  AppHandle handle() { return impl_->handle(); }
  [[noreturn]] void run() {
    impl_->run();
    std::abort();  // g++ does not carry [[noreturn]] through the virtual call
  }

 private:
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder& autostart(std::shared_ptr<Autostart> service) { autostart_ = std::move(service); return *this; }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.push_back(ManagedState{typeid(T), std::static_pointer_cast<void>(std::move(value))});
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) { commands_ = std::move(h); return *this; }
  Builder& setup(SetupHandler h) { setup_ = std::move(h); return *this; }
  Builder& on_window_event(WindowEventHandler h) { window_events_ = std::move(h); return *this; }
  Builder& on_quit_request(QuitHandler h) { quit_requested_ = std::move(h); return *this; }

  // Builds the application on the back end this program is linked with.
  base::Result<App> build(Context context) &&;

  // For back ends.
  std::shared_ptr<Autostart> autostart_;
  std::vector<ManagedState> state_;
  CommandHandler commands_;
  SetupHandler setup_;
  WindowEventHandler window_events_;
  QuitHandler quit_requested_;
};

}  // namespace shell
