/*
 * Builds the desktop back end's window: a GtkWindow sized and styled from its WindowConfig,
 * holding a WebKitWebView that gets the page scripts and may only navigate within the own origin.
 * `create` builds everything on the GTK thread, and `load` starts the page afterwards. The GTK
 * "delete-event" and "destroy" signals feed the Events handlers; "destroy" also nulls the widget
 * pointers. The Window::Impl calls run their work on the GTK thread through `run_on_loop` and
 * report an error once the window is gone.
 */
#include "shell/gtk/gtk.window.hpp"

#include <cmath>
#include <utility>

#include "shell/gtk/gtk.loop.hpp"
#include "shell/gtk/gtk.origin.hpp"

namespace shell::gtk {
namespace {

using UserScript = BoxedRef<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// Rounds to the nearest pixel: 800.4 gives 800 and 800.5 gives 801.
int to_pixels(double size) { return static_cast<int>(std::lround(size)); }

// The page may go anywhere on its own origin and nowhere else: a foreign
// document in this view would reach the script message handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and subframe navigations alike come through here.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // Returning FALSE leaves the decision to WebKit's default handling, which lets an own-origin
      // navigation go ahead.
      if (is_own_origin(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
      // Any other URI is refused, and TRUE stops further handlers from overriding the refusal.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The shell opens no window of its own accord.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decision types, such as responses, keep WebKit's default handling.
    default:
      return FALSE;
  }
}

Ref<WebKitUserContentManager> new_content_manager(const std::vector<std::string>& page_scripts) {
  auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // A match pattern covering every page of the own origin, so the scripts run only there.
  const std::string own_pages = own_origin_url("*");
  // WebKit takes the allow list as a null-terminated C string array.
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  for (const std::string& source : page_scripts) {
    // Each script runs in the top frame only, before the page's own scripts, and only on URIs
    // matching the allow list.
    UserScript script = UserScript::adopt(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());
  }
  return manager;
}

Ref<WebKitSettings> new_settings(const WindowConfig& config) {
  auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), config.javascript);
  // Zoom hotkeys: WebKitGTK binds neither Ctrl+plus/minus/0 nor Ctrl+wheel to
  // zoom, so `zoom_hotkeys` off needs nothing here.
  return settings;
}

void apply_geometry(GtkWindow* window, const WindowConfig& config) {
  // The default size applies whether or not the window is resizable.
  gtk_window_set_default_size(window, to_pixels(config.width), to_pixels(config.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A missing minimum in one dimension becomes 0. With only min_width = 300 set, the window is at
  // least 300 wide and has no height limit.
  if (config.min_width || config.min_height) {
    geometry.min_width = to_pixels(config.min_width.value_or(0));
    geometry.min_height = to_pixels(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A missing maximum becomes G_MAXINT, so limiting one dimension leaves the other unbounded.
    geometry.max_width = config.max_width ? to_pixels(*config.max_width) : G_MAXINT;
    geometry.max_height = config.max_height ? to_pixels(*config.max_height) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  // With no limits configured, no geometry hints are set at all.
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (!config.resizable) {
    // A fixed-size GtkWindow takes its child's natural size, which for a web
    // view is tiny; ask for the configured size instead.
    gtk_widget_set_size_request(GTK_WIDGET(window), to_pixels(config.width), to_pixels(config.height));
  }
  gtk_window_set_resizable(window, config.resizable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// What GTK 3 can say of the rest of the config. Maximise and minimise buttons,
// the shadow, transparency and capture protection have no GTK 3 call on X11
// and keep the window manager's defaults.
void apply_behaviour(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // One config flag drives both the taskbar and the pager hint.
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  // Sticking is only requested, never undone, so a false flag keeps the window manager's default.
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

Ref<GdkPixbuf> new_pixbuf(const IconImage& icon) {
  const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
  // Rejects an empty image, or pixel data that is not exactly 4 bytes per pixel. For example,
  // 16×16 needs 1024 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height) return {};
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `icon` staying alive.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                static_cast<int>(icon.width),
                                                                static_cast<int>(icon.height),
                                                                static_cast<int>(row)));
  // The pixbuf holds its own reference to the bytes, so this one is dropped.
  g_bytes_unref(bytes);
  return pixbuf;
}

NativeWindow::NativeWindow(std::string label, std::string url, Events events)
    : label_(std::move(label)), url_(std::move(url)), events_(std::move(events)) {}

NativeWindow::~NativeWindow() {
  // GTK's "destroy" signal has already run and nulled window_, so there is nothing left to tear
  // down.
  if (window_ == nullptr) return;
  // Disconnects first so on_destroy does not run against this object while it is being destroyed.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

std::shared_ptr<NativeWindow> NativeWindow::create(const WindowConfig& config, WebKitWebContext* context,
                                                   const std::vector<std::string>& page_scripts,
                                                   const std::optional<IconImage>& icon, Events events) {
  // An empty config URL opens index.html of the own origin.
  std::shared_ptr<NativeWindow> self(new NativeWindow(
      config.label, own_origin_url(config.url.empty() ? "index.html" : config.url), std::move(events)));

  self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(self->window_, config.title.c_str());
  if (icon) {
    // An icon whose size and pixels disagree is skipped, and the window manager's default is kept.
    if (Ref<GdkPixbuf> pixbuf = new_pixbuf(*icon)) gtk_window_set_icon(self->window_, pixbuf.get());
  }
  apply_geometry(self->window_, config);
  apply_behaviour(self->window_, config);

  self->content_manager_ = new_content_manager(page_scripts);
  Ref<WebKitSettings> settings = new_settings(config);
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             self->content_manager_.get(), "settings", settings.get(), nullptr));
  // Connected with no user data: the policy handler needs nothing from the window.
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));

  // Both handlers get a raw pointer to the window; the destructor disconnects them before the
  // object goes away.
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(&NativeWindow::on_delete), self.get());
  g_signal_connect(self->window_, "destroy", G_CALLBACK(&NativeWindow::on_destroy), self.get());
  // show_all also shows the view, though it was already shown so that a later plain show would
  // display it.
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(self->window_));
  return self;
}

void NativeWindow::load() {
  // Does nothing after the window has been destroyed.
  if (view_ != nullptr) webkit_web_view_load_uri(view_, url_.c_str());
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // A window with no close handler is always let go.
  const bool prevented = self->events_.close_requested && self->events_.close_requested();
  return prevented ? TRUE : FALSE;  // FALSE lets GTK destroy the window
}

void NativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // After this, `window()` and `view()` return null and `alive()` is false, before the destroyed
  // handler runs.
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->alive_ = false;
  if (self->events_.destroyed) self->events_.destroyed();
}

base::Status NativeWindow::on_window(void (*action)(GtkWindow*)) {
  // The check for a closed window runs on the GTK thread, where window_ is only ever nulled, so it
  // cannot go stale between the check and the action.
  return run_on_loop([this, action]() -> base::Status {
    if (window_ == nullptr) return base::error("window " + label_ + " is closed");
    action(window_);
    return {};
  });
}

base::Status NativeWindow::show() {
  // A capture-free lambda converts to the plain function pointer that on_window takes.
  return on_window([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
}
base::Status NativeWindow::unminimize() { return on_window(&gtk_window_deiconify); }
base::Status NativeWindow::set_focus() { return on_window(&gtk_window_present); }
base::Status NativeWindow::hide() {
  return on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

bool NativeWindow::is_visible() const {
  // A destroyed window counts as not visible.
  return run_on_loop([this] { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); });
}

}  // namespace shell::gtk
