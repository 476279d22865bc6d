// One window of the desktop back end: a GtkWindow holding a WebKitWebView
// that shows a page of the own origin, set up from its WindowConfig. The
// view gets the context's page scripts at document start and leaves the own
// origin never: navigations, new windows and subframes elsewhere are refused.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/gtk.gobject.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

class NativeWindow final : public Window::Impl {
 public:
  struct Events {
    // A close request (the window manager's close, gtk_window_close); true
    // when the handler prevented the close, else the window is destroyed.
    std::function<bool()> close_requested;
    std::function<void()> destroyed;
  };

  // Creates the window (shown only when the config says visible) and its view;
  // the page is loaded by `load`. On the GTK thread.
  static std::shared_ptr<NativeWindow> create(const WindowConfig& config, WebKitWebContext* context,
                                              const std::vector<std::string>& page_scripts,
                                              const std::optional<IconImage>& icon, Events events);
  ~NativeWindow() override;

  void load();

  const std::string& label() const { return label_; }
  bool alive() const { return alive_; }
  // Null once the window is destroyed. GTK thread only.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }

  // Window::Impl; safe from any thread (the work runs on the GTK thread).
  base::Status show() override;
  base::Status unminimize() override;
  base::Status set_focus() override;
  base::Status hide() override;
  bool is_visible() const override;

 private:
  NativeWindow(std::string label, std::string url, Events events);
  base::Status on_window(void (*action)(GtkWindow*));
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  std::string label_;
  std::string url_;
  Events events_;
  std::atomic<bool> alive_{true};
  GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;  // a child of window_
  Ref<WebKitUserContentManager> content_manager_;
};

// The icon as a pixbuf; null when its size and its pixels disagree.
Ref<GdkPixbuf> new_pixbuf(const IconImage& icon);

}  // namespace shell::gtk
