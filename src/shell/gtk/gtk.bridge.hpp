// The page API bridge of one web view: page calls arrive as script messages
// ({cmd, args, call}) and are checked, routed and answered; events go to the
// page's listeners through the page API bundle's emitter.
//
// A call from a page that is not on the own origin is refused. A "plugin:"
// key must pass the permission table for the calling window; the shell
// serves the event commands itself and answers other granted ones with "not
// supported". Everything else is one of the program's commands.
//
// Every message is answered inside WebKit's message signal: refused there, or
// acknowledged. The call's result, from whatever thread and however late,
// reaches the page later through a script that settles the call's promise
// (`__settle`), run on the GTK thread while the view shows the own origin.
// The bridge keeps no WebKit reply, JS context or JS value past the signal:
// WebKit serializes a reply against a shared JS context of its own that it
// drops after 10 s without use. Each call settles once: refused, or with
// the first answer of its Reply; a Reply dropped unanswered rejects it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/gtk.gobject.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// What the bridge needs of the runtime that owns it.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual const PermissionTable& permissions() const = 0;
  // The program's command handler; false when it does not handle the call.
  virtual bool dispatch(const Call& call, Reply reply) = 0;
  // An event for every page and the program's listeners.
  virtual void broadcast(std::string event, std::string payload_json) = 0;
  // An event for the pages of the window `label` only.
  virtual void emit_to(std::string label, std::string event, std::string payload_json) = 0;
};

// Where an admitted call goes.
enum class Route { Program, ShellEvent, Unsupported };

// The check every call passes first; an error is the refusal sent to the page.
base::Result<Route> route_call(const PermissionTable& permissions, std::string_view command, bool own_origin,
                               std::string_view window_label);

class Bridge {
 public:
  // Registers the handler "shell" on the view's content manager. The host,
  // the view and the manager must outlive the bridge or `detach` it first.
  Bridge(BridgeHost& host, std::string label, WebKitWebView* view, WebKitUserContentManager* manager);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Hands an event to the page's listeners for it, when the view shows the
  // own origin. GTK thread; `payload_json` must be valid JSON.
  void deliver(std::string_view event, std::string_view payload_json);

  // Forgets the view (it was destroyed).
  void detach();

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;  // the page's own id of its handler function
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* message_reply);
  bool own_origin() const;
  void serve_event_command(const Call& call, const Reply& reply);

  BridgeHost& host_;
  std::string label_;
  // The view, shared with the results on their way to its page; null once
  // it is gone. Read and written on the GTK thread only.
  std::shared_ptr<WebKitWebView*> view_;
  Ref<WebKitUserContentManager> manager_;
  std::vector<Listener> listeners_;  // GTK thread only
  std::uint64_t next_listener_ = 1;
};

}  // namespace shell::gtk
