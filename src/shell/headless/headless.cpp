// The headless back end: the whole shell in memory, driven by tests through
// the controls of headless.hpp.
#include "shell/headless/headless.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace shell::headless {

// ---- FakeAutostart ------------------------------------------------------------

base::Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mutex_);
  // A non-empty failure text makes the query fail until it is cleared with an empty text.
  if (!is_enabled_error_.empty()) return base::error(is_enabled_error_);
  return enabled_;
}

base::Status FakeAutostart::enable() {
  std::lock_guard lock(mutex_);
  // The call is counted even when it then fails; a failing enable leaves the state unchanged.
  ++enable_calls_;
  if (!enable_error_.empty()) return base::error(enable_error_);
  enabled_ = true;
  return {};
}

base::Status FakeAutostart::disable() {
  std::lock_guard lock(mutex_);
  ++disable_calls_;
  if (!disable_error_.empty()) return base::error(disable_error_);
  enabled_ = false;
  return {};
}

// Sets the state without counting a call and without applying any failure text.
void FakeAutostart::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}
bool FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
void FakeAutostart::fail_is_enabled(std::string text) {
  std::lock_guard lock(mutex_);
  is_enabled_error_ = std::move(text);
}
void FakeAutostart::fail_enable(std::string text) {
  std::lock_guard lock(mutex_);
  enable_error_ = std::move(text);
}
void FakeAutostart::fail_disable(std::string text) {
  std::lock_guard lock(mutex_);
  disable_error_ = std::move(text);
}
int FakeAutostart::enable_calls() const {
  std::lock_guard lock(mutex_);
  return enable_calls_;
}
int FakeAutostart::disable_calls() const {
  std::lock_guard lock(mutex_);
  return disable_calls_;
}

namespace {

// ---- windows ----------------------------------------------------------------------

class HeadlessWindow final : public Window::Impl {
 public:
  explicit HeadlessWindow(WindowFlags flags) : flags_(flags) {}

  base::Status show() override {
    // Every change is refused once the window is closed.
    return change([](WindowFlags& f) { f.visible = true; });
  }
  base::Status unminimize() override {
    return change([](WindowFlags& f) { f.minimized = false; });
  }
  base::Status set_focus() override {
    return change([](WindowFlags& f) { f.focused = true; });
  }
  base::Status hide() override {
    // Hiding also drops focus.
    return change([](WindowFlags& f) {
      f.visible = false;
      f.focused = false;
    });
  }
  bool is_visible() const override {
    std::lock_guard lock(mutex_);
    return !closed_ && flags_.visible;
  }

  WindowFlags flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
  }
  void minimize() {
    (void)change([](WindowFlags& f) {
      f.minimized = true;
      f.focused = false;
    });
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // A closed window keeps no flags, so it reads as not visible, not focused and not minimised.
    flags_ = WindowFlags{};
  }

 private:
  template <class F>
  base::Status change(F f) {
    std::lock_guard lock(mutex_);
    if (closed_) return base::error("the window is closed");
    f(flags_);
    return {};
  }

  mutable std::mutex mutex_;
  WindowFlags flags_;
  bool closed_ = false;
};

// ---- the runtime -------------------------------------------------------------------

struct Tray {
  TrayConfig config;
  // Keyed by item id. For duplicate ids, the first item's initial mark is kept.
  std::map<std::string, bool, std::less<>> marks;  // check items only
};

class HeadlessRuntime final : public Runtime,
                              public Controls,
                              public Services,
                              public std::enable_shared_from_this<HeadlessRuntime> {
 public:
  HeadlessRuntime(Builder&& builder, Context&& context)
      : autostart_(std::move(builder.autostart_)),
        commands_(std::move(builder.commands_)),
        setup_(std::move(builder.setup_)),
        window_events_(std::move(builder.window_events_)),
        quit_requested_(std::move(builder.quit_requested_)),
        default_icon_(std::move(context.default_window_icon)) {
    // For duplicate state types, the first value registered wins.
    for (ManagedState& s : builder.state_) registry_.try_emplace(s.type, std::move(s.value));
    if (!autostart_) {
      // With no autostart from the builder, a fake stands in, and `fake_autostart()` returns it;
      // otherwise that returns null.
      fake_ = std::make_shared<FakeAutostart>();
      autostart_ = fake_;
    }
  }

  base::Status add_window(const WindowConfig& config) {
    // Windows whose config says not to create them are skipped without error.
    if (!config.create) return {};
    WindowFlags flags;
    flags.visible = config.visible;
    // A window starts focused only if it is both visible and configured to take focus.
    flags.focused = config.visible && config.focus;
    std::lock_guard lock(mutex_);
    // Reserving the label first makes a duplicate fail without replacing the existing window.
    auto [it, fresh] = windows_.try_emplace(config.label, nullptr);
    if (!fresh) return base::error("a window with the label `" + config.label + "` already exists");
    it->second = std::make_shared<HeadlessWindow>(flags);
    return {};
  }

  // ---- Runtime
  void* find_state(std::type_index type) const override {
    // The registry has its own mutex, so state lookups never wait on mutex_.
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(type);
    return it == registry_.end() ? nullptr : it->second.get();
  }

  void emit(std::string_view event, std::string payload_json) override {
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      // Handlers are copied under the lock and called after it is released, so a handler may emit
      // or listen without deadlocking.
      if (auto it = listeners_.find(event); it != listeners_.end()) handlers = it->second;
      // Every emitted event is recorded, whether or not anyone listens.
      events_.push_back(Emitted{std::string(event), payload_json});
    }
    events_changed_.notify_all();
    for (const auto& h : handlers) h(payload_json);
  }

  std::optional<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return Window(it->first, it->second);
  }

  const std::optional<IconImage>& default_window_icon() const override { return default_icon_; }
  Services& services() override { return *this; }

  base::Status create_tray(TrayConfig config) override {
    std::lock_guard lock(mutex_);
    if (tray_) return base::error("the tray icon already exists");
    Tray tray;
    for (const MenuItem& item : config.menu) {
      // Only check items get a mark, starting from their configured state.
      if (item.check) tray.marks.emplace(item.id, item.checked);
    }
    tray.config = std::move(config);
    tray_ = std::move(tray);
    return {};
  }

  CheckItem tray_check(std::string_view id) override {
    // The handle holds the runtime weakly, so a setter that outlives the runtime fails instead of
    // keeping it alive.
    std::weak_ptr<HeadlessRuntime> weak = weak_from_this();
    // The id is checked on each set rather than when the handle is made, so an unknown id or a
    // missing tray fails on every call.
    return CheckItem([weak, id = std::string(id)](bool on) -> base::Status {
      auto self = weak.lock();
      if (!self) return base::error("the tray icon is gone");
      std::lock_guard lock(self->mutex_);
      if (!self->tray_) return base::error("there is no tray icon");
      auto it = self->tray_->marks.find(id);
      if (it == self->tray_->marks.end()) return base::error("no check item `" + id + "` in the tray menu");
      it->second = on;
      return {};
    });
  }

  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      // Only the first exit code is kept; later calls only wake the loop.
      if (!exit_code_) exit_code_ = code;
    }
    loop_changed_.notify_all();
  }

  void listen(std::string event, std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    // Handlers for one event run in the order they were added.
    listeners_[std::move(event)].push_back(std::move(handler));
  }

  // ---- Services
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
    std::lock_guard lock(mutex_);
    // The title is recorded even when no answer is queued.
    picker_titles_.emplace_back(title);
    // Answers are consumed first-in, first-out. An empty queue, or a queued empty answer, both
    // read as a cancelled pick.
    if (picks_.empty()) return std::nullopt;
    auto answer = std::move(picks_.front());
    picks_.pop_front();
    return answer;
  }

  void open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_urls_.emplace_back(url);
  }

  Autostart* autostart() override { return autostart_.get(); }

  // ---- Controls
  base::Status run_setup() override {
    // The setup step runs at most once; later calls return its first result.
    std::call_once(setup_once_, [this] {
      if (setup_) setup_result_ = setup_(handle());
    });
    return setup_result_;
  }

  int run_loop() override {
    // A failing setup step ends the loop at once with code 1.
    if (base::Status s = run_setup(); !s.ok()) {
      std::fputs(("error while running the setup step: " + s.error() + "\n").c_str(), stderr);
      return 1;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      // The exit code is checked before the task queue, so tasks still queued when exit is called
      // never run.
      loop_changed_.wait(lock, [this] { return exit_code_ || !tasks_.empty(); });
      if (exit_code_) return *exit_code_;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // Each task runs without the lock, so it may post more tasks or call exit.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    loop_changed_.notify_all();
  }

  std::optional<int> exit_code() const override {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

  void request_quit() override {
    if (quit_requested_) {
      // A quit handler decides for itself whether to exit; without one, the loop ends with code 0.
      quit_requested_(handle());
    } else {
      exit(0);
    }
  }

  std::future<CallResult> invoke(std::string command, json::Value args, std::string window) override {
    auto promise = std::make_shared<std::promise<CallResult>>();
    std::future<CallResult> answer = promise->get_future();
    // The promise is shared with the reply, so a handler may keep the reply and answer later, and
    // the future resolves then.
    Reply reply([promise](bool ok, std::string body) { promise->set_value(CallResult{ok, std::move(body)}); });
    Call call{std::move(command), std::move(args), std::move(window)};
    // A missing handler, or one that returns false, counts as an unknown command and is rejected
    // at once.
    bool handled = commands_ && commands_(call, handle(), reply);
    if (!handled) reply.reject("command " + call.command + " not found");
    return answer;
  }

  std::optional<CallResult> call(std::string command, json::Value args, std::chrono::milliseconds wait) override {
    // Calls from this control always come from the window labelled "main". A command that is
    // handled but never answered yields nullopt after `wait`.
    std::future<CallResult> answer = invoke(std::move(command), std::move(args), "main");
    if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  std::vector<Emitted> events() const override {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void clear_events() override {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  bool wait_for_events(std::size_t count, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    // `count` is compared with every event recorded since the last clear, not only new ones; the
    // result is false on timeout.
    return events_changed_.wait_for(lock, wait, [&] { return events_.size() >= count; });
  }

  std::optional<WindowFlags> window_flags(std::string_view label) const override {
    std::shared_ptr<HeadlessWindow> w = find_window(label);
    if (!w) return std::nullopt;
    return w->flags();
  }

  void minimize(std::string_view label) override {
    if (std::shared_ptr<HeadlessWindow> w = find_window(label)) w->minimize();
  }

  bool request_close(std::string_view label) override {
    std::optional<Window> w = window(label);
    if (!w) return false;
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    // The handler sees the window while it is still listed and can prevent the close through the
    // event.
    if (window_events_) window_events_(*w, event);
    if (event.close_prevented()) return true;
    std::shared_ptr<HeadlessWindow> impl;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it != windows_.end()) {
        impl = it->second;
        // The window is unlisted before it is closed, so `window(label)` already fails by the time
        // the destroyed handler runs.
        windows_.erase(it);
      }
    }
    // Closing the implementation makes every Window handle that shares it refuse further changes.
    if (impl) impl->close();
    WindowEvent destroyed(WindowEvent::Kind::Destroyed);
    if (window_events_) window_events_(*w, destroyed);
    return false;
  }

  std::optional<TrayConfig> tray() const override {
    std::lock_guard lock(mutex_);
    if (!tray_) return std::nullopt;
    return tray_->config;
  }

  std::optional<bool> check_mark(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    if (!tray_) return std::nullopt;
    auto it = tray_->marks.find(id);
    if (it == tray_->marks.end()) return std::nullopt;
    return it->second;
  }

  void fire_menu(std::string_view id) override {
    std::function<void(const AppHandle&, std::string_view)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->config.on_menu;
    }
    // The handler is called outside the lock, so it may change the tray or its marks.
    if (handler) handler(handle(), id);
  }

  void fire_tray(TrayEvent event) override {
    std::function<void(const AppHandle&, const TrayEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->config.on_click;
    }
    if (handler) handler(handle(), event);
  }

  void queue_pick(std::optional<std::filesystem::path> answer) override {
    std::lock_guard lock(mutex_);
    picks_.push_back(std::move(answer));
  }

  std::vector<std::string> picker_titles() const override {
    std::lock_guard lock(mutex_);
    return picker_titles_;
  }

  std::vector<std::string> opened_urls() const override {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }

  FakeAutostart* fake_autostart() override { return fake_.get(); }

  // The runtime must be owned by a shared_ptr, as it is in `Builder::build`, or shared_from_this
  // throws.
  AppHandle handle() override { return AppHandle(shared_from_this()); }

 private:
  std::shared_ptr<HeadlessWindow> find_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Set at build time and never changed.
  std::shared_ptr<Autostart> autostart_;
  std::shared_ptr<FakeAutostart> fake_;
  CommandHandler commands_;
  SetupHandler setup_;
  WindowEventHandler window_events_;
  QuitHandler quit_requested_;
  std::optional<IconImage> default_icon_;

  mutable std::mutex registry_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;

  std::once_flag setup_once_;
  base::Status setup_result_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable events_changed_;
  std::condition_variable loop_changed_;
  std::vector<Emitted> events_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>> listeners_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::optional<Tray> tray_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::deque<std::optional<std::filesystem::path>> picks_;
  std::vector<std::string> picker_titles_;
  std::vector<std::string> opened_urls_;
};

class HeadlessApp final : public App::Impl {
 public:
  explicit HeadlessApp(std::shared_ptr<HeadlessRuntime> rt) : rt_(std::move(rt)) {}
  AppHandle handle() override { return rt_->handle(); }
  // Unlike the desktop runtime's, this end runs the exit handlers: the
  // sanitizer builds of the tests report from them.
  [[noreturn]] void run() override { std::exit(rt_->run_loop()); }

 private:
  std::shared_ptr<HeadlessRuntime> rt_;
};

}  // namespace

Controls& controls(const AppHandle& app) {
  // Only a runtime that is also a Controls, meaning a headless one, passes this cast.
  auto* c = dynamic_cast<Controls*>(&app.runtime());
  if (c == nullptr) {
    std::fputs("the app was not built by the headless shell\n", stderr);
    std::abort();
  }
  return *c;
}

}  // namespace shell::headless

namespace shell {

base::Result<App> Builder::build(Context context) && {
  // The windows are taken out before the context is moved into the runtime.
  std::vector<WindowConfig> windows = std::move(context.manifest.windows);
  auto rt = std::make_shared<headless::HeadlessRuntime>(std::move(*this), std::move(context));
  for (const WindowConfig& w : windows) {
    // The first window that fails ends the build, and no App is returned.
    if (base::Status s = rt->add_window(w); !s.ok()) return base::error(s.error());
  }
  return App(std::make_unique<headless::HeadlessApp>(std::move(rt)));
}

}  // namespace shell
