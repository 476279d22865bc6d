// The desktop runtime: builds the windows of the context on GTK 3 and
// WebKit2GTK, owns them with their bridges, the services and the tray, and
// runs GTK's main loop until exit.
#include "shell/gtk/gtk.app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process_end.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"
#include "shell/gtk/gtk.bridge.hpp"
#include "shell/gtk/gtk.gobject.hpp"
#include "shell/gtk/gtk.loop.hpp"
#include "shell/gtk/gtk.quit_signals.hpp"
#include "shell/gtk/gtk.scheme.hpp"
#include "shell/gtk/gtk.services.hpp"
#include "shell/gtk/gtk.tray.hpp"

namespace shell::gtk {
namespace {

// An event's payload as it goes into a page's script: UTF-8 (the program's
// lossy replacement, as for a call's result, so that a status naming a file
// or an address with other bytes still arrives), and nothing unless it is
// then JSON.
std::optional<std::string> page_payload(std::string_view payload_json) {
  std::string text = base::utf8_lossy(payload_json);
  if (!json::parse(text)) return std::nullopt;
  return text;
}

class DesktopRuntime final : public Runtime, public BridgeHost, public std::enable_shared_from_this<DesktopRuntime> {
 public:
  // Takes the builder's registrations and the parts of the context it keeps;
  // `create_windows` uses the rest.
  DesktopRuntime(Builder&& builder, Context& context)
      : app_id_(context.manifest.identifier),
        permissions_(std::move(context.permissions)),
        default_icon_(std::move(context.default_window_icon)),
        state_(std::move(builder.state_)),
        commands_(std::move(builder.commands_)),
        setup_(std::move(builder.setup_)),
        window_events_(std::move(builder.window_events_)),
        quit_requested_(std::move(builder.quit_requested_)),
        services_(std::move(builder.autostart_)) {}

  base::Status create_windows(Context& context) {
    web_context_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
    register_app_scheme(web_context_.get(), std::move(context.assets));
    for (const WindowConfig& config : context.manifest.windows) {
      if (!config.create) continue;
      if (find_window(config.label)) return base::error("a window with the label " + config.label + " exists already");
      std::weak_ptr<DesktopRuntime> weak = weak_from_this();
      NativeWindow::Events events{
          [weak, label = config.label] {
            auto self = weak.lock();
            return self && self->close_requested(label);
          },
          [weak, label = config.label] {
            if (auto self = weak.lock()) self->destroyed(label);
          },
      };
      auto window = NativeWindow::create(config, web_context_.get(), context.page_scripts, default_icon_,
                                         std::move(events));
      auto bridge = std::make_unique<Bridge>(*this, config.label, window->view(), window->content_manager());
      windows_.push_back(Entry{window, std::move(bridge)});
    }
    for (Entry& entry : windows_) entry.window->load();
    return {};
  }

  void schedule_setup() {
    g_idle_add_full(G_PRIORITY_DEFAULT, &DesktopRuntime::run_setup, retained(), &release);
  }

  // From here on SIGTERM, SIGINT and SIGHUP no longer end the process on
  // the spot: the loop hands each to the quit handler, so the program can
  // finish what it is writing. One inherited as ignored stays so.
  void watch_quit_signals() {
    for (int signal : watched_quit_signals()) {
      g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, &DesktopRuntime::on_quit_signal, retained(), &release);
    }
  }

  // The quit has done its part (the settings closed) once the loop ends; the
  // process then ends at once, as the scanner or a transfer may still run.
  [[noreturn]] void run() {
    if (!exit_code_) gtk_main();
    base::end_process(exit_code_.value_or(0));
  }

  std::shared_ptr<NativeWindow> find_window(std::string_view label) const {
    for (const Entry& entry : windows_) {
      if (entry.window->label() == label && entry.window->alive()) return entry.window;
    }
    return nullptr;
  }

  // ---- Runtime
  void* find_state(std::type_index type) const override {
    for (const ManagedState& s : state_) {
      if (s.type == type) return s.value.get();
    }
    return nullptr;
  }

  void emit(std::string_view event, std::string payload_json) override {
    broadcast(std::string(event), std::move(payload_json));
  }

  std::optional<Window> window(std::string_view label) override {
    if (auto native = find_window(label)) return Window(native->label(), native);
    return std::nullopt;
  }

  const std::optional<IconImage>& default_window_icon() const override { return default_icon_; }
  Services& services() override { return services_; }

  base::Status create_tray(TrayConfig config) override {
    std::lock_guard lock(tray_mutex_);
    if (tray_) return base::error("the tray icon exists already");
    base::Result<std::unique_ptr<Tray>> tray =
        Tray::create(std::move(config), app_id_, &post_to_loop, AppHandle(shared_from_this()));
    if (!tray) return base::Error{tray.error()};
    tray_ = std::move(*tray);
    return {};
  }

  CheckItem tray_check(std::string_view id) override {
    std::lock_guard lock(tray_mutex_);
    return tray_ ? tray_->check(id) : CheckItem();
  }

  void exit(int code) override {
    post_to_loop([self = shared_from_this(), code] {
      if (self->exit_code_) return;  // the first exit wins
      self->exit_code_ = code;
      // A picker open in its own modal loop would hold the loop up until the
      // user answered it.
      self->services_.close();
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void listen(std::string event, std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace(std::move(event), std::move(handler));
  }

  // ---- BridgeHost
  const PermissionTable& permissions() const override { return permissions_; }

  bool dispatch(const Call& call, Reply reply) override {
    return commands_ && commands_(call, AppHandle(shared_from_this()), std::move(reply));
  }

  void broadcast(std::string event, std::string payload_json) override {
    std::optional<std::string> payload = page_payload(payload_json);
    if (!payload) return;
    post_to_loop([self = shared_from_this(), event = std::move(event), payload = std::move(*payload)] {
      for (const Entry& entry : self->windows_) entry.bridge->deliver(event, payload);
      for (const auto& handler : self->program_listeners(event)) handler(payload);
    });
  }

  void emit_to(std::string label, std::string event, std::string payload_json) override {
    std::optional<std::string> payload = page_payload(payload_json);
    if (!payload) return;
    post_to_loop([self = shared_from_this(), label = std::move(label), event = std::move(event),
                  payload = std::move(*payload)] {
      for (const Entry& entry : self->windows_) {
        if (entry.window->label() == label) entry.bridge->deliver(event, payload);
      }
    });
  }

 private:
  struct Entry {
    std::shared_ptr<NativeWindow> window;
    std::unique_ptr<Bridge> bridge;
  };

  // The runtime kept alive by a GLib source: its data, and its destroy notify.
  gpointer retained() { return new std::shared_ptr(shared_from_this()); }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<DesktopRuntime>*>(data); }

  static gboolean run_setup(gpointer data) {
    DesktopRuntime& self = **static_cast<std::shared_ptr<DesktopRuntime>*>(data);
    // A quit that came first (a signal in the first moments) sets up nothing.
    if (self.setup_ && !self.exit_code_) {
      if (base::Status status = self.setup_(AppHandle(self.shared_from_this())); !status) {
        std::fprintf(stderr, "failed to setup app: %s\n", status.error().c_str());
        self.exit(1);
      }
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_quit_signal(gpointer data) {
    const std::shared_ptr<DesktopRuntime>& self = *static_cast<std::shared_ptr<DesktopRuntime>*>(data);
    if (self->quit_requested_) {
      self->quit_requested_(AppHandle(self));
    } else {
      self->exit(0);
    }
    return G_SOURCE_CONTINUE;
  }

  bool close_requested(const std::string& label) {
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    notify(label, event);
    return event.close_prevented();
  }

  void destroyed(const std::string& label) {
    for (Entry& entry : windows_) {
      if (entry.window->label() == label) entry.bridge->detach();
    }
    WindowEvent event(WindowEvent::Kind::Destroyed);
    notify(label, event);
  }

  void notify(const std::string& label, WindowEvent& event) {
    if (!window_events_) return;
    for (const Entry& entry : windows_) {
      if (entry.window->label() == label) window_events_(Window(label, entry.window), event);
    }
  }

  std::vector<std::function<void(const std::string&)>> program_listeners(const std::string& event) {
    std::lock_guard lock(listeners_mutex_);
    std::vector<std::function<void(const std::string&)>> found;
    for (auto [it, end] = listeners_.equal_range(event); it != end; ++it) found.push_back(it->second);
    return found;
  }

  // Fixed once built; read from any thread.
  std::string app_id_;
  PermissionTable permissions_;
  std::optional<IconImage> default_icon_;
  std::vector<ManagedState> state_;
  CommandHandler commands_;
  SetupHandler setup_;
  WindowEventHandler window_events_;
  QuitHandler quit_requested_;
  DesktopServices services_;
  std::vector<Entry> windows_;  // the entries' windows and bridges: GTK thread only
  Ref<WebKitWebContext> web_context_;

  std::optional<int> exit_code_;  // GTK thread only

  std::mutex tray_mutex_;
  std::unique_ptr<Tray> tray_;

  std::mutex listeners_mutex_;
  std::multimap<std::string, std::function<void(const std::string&)>> listeners_;
};

class DesktopApp final : public App::Impl {
 public:
  explicit DesktopApp(std::shared_ptr<DesktopRuntime> runtime) : runtime_(std::move(runtime)) {}
  AppHandle handle() override { return AppHandle(runtime_); }
  [[noreturn]] void run() override { runtime_->run(); }

 private:
  std::shared_ptr<DesktopRuntime> runtime_;
};

}  // namespace

std::shared_ptr<NativeWindow> native_window(const AppHandle& app, std::string_view label) {
  auto* runtime = dynamic_cast<DesktopRuntime*>(&app.runtime());
  return runtime != nullptr ? runtime->find_window(label) : nullptr;
}

BridgeHost* bridge_host(const AppHandle& app) { return dynamic_cast<DesktopRuntime*>(&app.runtime()); }

}  // namespace shell::gtk

namespace shell {

base::Result<App> Builder::build(Context context) && {
  // The application id names the program to the desktop: the X11 class of
  // its windows (both halves) and its Wayland app id.
  const std::string& app_id = context.manifest.identifier;
  if (!app_id.empty()) g_set_prgname(app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::error("cannot open the display");
  if (!app_id.empty()) gdk_set_program_class(app_id.c_str());
  gtk::own_main_context();

  auto runtime = std::make_shared<gtk::DesktopRuntime>(std::move(*this), context);
  if (base::Status created = runtime->create_windows(context); !created) return base::Error{created.error()};
  runtime->watch_quit_signals();
  runtime->schedule_setup();
  return App(std::make_unique<gtk::DesktopApp>(std::move(runtime)));
}

}  // namespace shell
