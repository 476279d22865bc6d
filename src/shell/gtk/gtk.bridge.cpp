#include "shell/gtk/gtk.bridge.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "shell/gtk/gtk.loop.hpp"
#include "shell/gtk/gtk.origin.hpp"
#include "shell/permissions.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view kHandlerName = "shell";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::array<std::string_view, 4> kEventCommands = {
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"};

// Runs `script` in the page of `view` when there is a view and it shows the
// own origin. GTK thread.
void run_in_own_page(WebKitWebView* view, const std::string& script) {
  if (view == nullptr || !is_own_origin(webkit_web_view_get_uri(view))) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The script that settles the page's call `call_id`: resolved with the JSON
// text `body`, or rejected with the error text `body`.
std::string settle_script(std::string_view call_id, bool ok, std::string_view body) {
  std::string script = "window.__SHELL__&&window.__SHELL__.__settle(";
  json::write_string(script, call_id);
  if (ok) {
    script += ",true,";
    script += body;
  } else {
    script += ",false,";
    json::write_string(script, body);
  }
  script += ')';
  return script;
}

// Rejects the message's promise, and so the call, with `error`. Inside the
// message's signal only.
void refuse(WebKitScriptMessageReply* message_reply, const std::string& error) {
  webkit_script_message_reply_return_error_message(message_reply, error.c_str());
}

// Resolves the message's promise with null: the call is under way. The value
// is made in the message's own context while WebKit still uses it, inside
// the message's signal only.
void acknowledge(JSCValue* message, WebKitScriptMessageReply* message_reply) {
  auto ack = Ref<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(message_reply, ack.get());
}

// The result of one page call, from whatever thread and whenever it comes:
// it settles the call's promise through a script run in the page on the GTK
// thread. Not through WebKit's reply to the message: WebKit serializes a
// reply's value against a shared JS context of its own, which it drops after
// 10 s without use, and a value made for a dropped context crashes the
// engine. So the message is answered inside its signal and nothing of it is
// kept. Destroyed without a result, it rejects the call, so that no page
// promise waits for ever.
class PageResult {
 public:
  PageResult(std::shared_ptr<WebKitWebView*> view, std::string call_id, std::string command)
      : view_(std::move(view)), call_id_(std::move(call_id)), command_(std::move(command)) {}
  PageResult(const PageResult&) = delete;
  PageResult& operator=(const PageResult&) = delete;
  ~PageResult() {
    if (!sent_) post(false, "command " + command_ + " dropped");
  }

  // Once only: a Reply runs its sink for the first answer alone.
  void send(bool ok, std::string body) {
    sent_ = true;
    // A script with bytes that are not UTF-8 is not run at all, and the call
    // would never settle: a text from a file name or the site may have them.
    body = base::utf8_lossy(body);
    if (ok && !json::parse(body)) {
      ok = false;
      body = "command " + command_ + " replied with invalid JSON";
    }
    post(ok, body);
  }

 private:
  void post(bool ok, std::string_view body) {
    // Queued even on the GTK thread, so that the page gets the results in
    // the order they came.
    defer_to_loop([view = view_, script = settle_script(call_id_, ok, body)] { run_in_own_page(*view, script); });
  }

  std::shared_ptr<WebKitWebView*> view_;
  std::string call_id_;
  std::string command_;
  bool sent_ = false;
};

}  // namespace

base::Result<Route> route_call(const PermissionTable& permissions, std::string_view command, bool own_origin,
                               std::string_view window_label) {
  if (base::Status allowed = check_permission(permissions, command, own_origin, window_label); !allowed) {
    return base::Error{allowed.error()};
  }
  // The table admits nothing to a foreign page today; should a grant ever do,
  // such a page still reaches neither the program nor the shell's commands.
  if (!own_origin) return base::error(std::string(command) + " not allowed on a page outside the program's origin");
  if (!command.starts_with(kPluginPrefix)) return Route::Program;
  if (std::find(kEventCommands.begin(), kEventCommands.end(), command) != kEventCommands.end()) {
    return Route::ShellEvent;
  }
  return Route::Unsupported;
}

Bridge::Bridge(BridgeHost& host, std::string label, WebKitWebView* view, WebKitUserContentManager* manager)
    : host_(host),
      label_(std::move(label)),
      view_(std::make_shared<WebKitWebView*>(view)),
      manager_(Ref<WebKitUserContentManager>::retain(manager)) {
  const std::string signal = "script-message-with-reply-received::" + std::string(kHandlerName);
  g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                          std::string(kHandlerName).c_str(), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

Bridge::~Bridge() {
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
  detach();
}

void Bridge::detach() {
  if (*view_ != nullptr) g_signal_handlers_disconnect_by_data(*view_, this);
  *view_ = nullptr;
  listeners_.clear();
}

bool Bridge::own_origin() const { return *view_ != nullptr && is_own_origin(webkit_web_view_get_uri(*view_)); }

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(message, reply);
  return TRUE;  // answered inside the signal
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's handlers.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->listeners_.clear();
}

void Bridge::receive(JSCValue* message, WebKitScriptMessageReply* message_reply) {
  GText text(jsc_value_to_json(message, 0));
  base::Result<PageMessage> read = read_page_message(text ? text.get() : "", label_);
  if (!read) return refuse(message_reply, read.error());
  base::Result<Route> route = route_call(host_.permissions(), read->call.command, own_origin(), label_);
  if (!route) return refuse(message_reply, route.error());
  acknowledge(message, message_reply);

  Call call = std::move(read->call);
  auto result = std::make_shared<PageResult>(view_, std::move(read->call_id), call.command);
  Reply reply([result](bool ok, std::string body) { result->send(ok, std::move(body)); });
  switch (*route) {
    case Route::Program:
      // Out of WebKit's message signal: a command may run a modal dialog,
      // whose nested loop would otherwise sit inside WebKit's IPC dispatch
      // and hold back the view's further messages until it closes.
      defer_to_loop([&host = host_, call = std::move(call), reply] {
        if (!host.dispatch(call, reply)) reply.reject("command " + call.command + " not found");
      });
      return;
    case Route::ShellEvent:
      serve_event_command(call, reply);
      return;
    case Route::Unsupported:
      reply.reject("command " + call.command + " is not supported by this shell");
      return;
  }
}

void Bridge::serve_event_command(const Call& call, const Reply& reply) {
  base::Result<std::string> event = required_string_arg(call, "event");
  if (!event) return reply.reject(event.error());

  if (call.command == "plugin:event|listen") {
    base::Result<std::uint64_t> handler = required_id_arg(call, "handler");
    if (!handler) return reply.reject(handler.error());
    const std::uint64_t id = next_listener_++;
    listeners_.push_back(Listener{id, std::move(*event), *handler});
    return reply.resolve(std::to_string(id));
  }
  if (call.command == "plugin:event|unlisten") {
    base::Result<std::uint64_t> id = required_id_arg(call, "eventId");
    if (!id) return reply.reject(id.error());
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.event == *event; });
    return reply.resolve("null");
  }
  if (call.command == "plugin:event|emit") {
    host_.broadcast(std::move(*event), payload_arg(call));
    return reply.resolve("null");
  }
  base::Result<std::string> target = target_arg(call);
  if (!target) return reply.reject(target.error());
  host_.emit_to(std::move(*target), std::move(*event), payload_arg(call));
  reply.resolve("null");
}

void Bridge::deliver(std::string_view event, std::string_view payload_json) {
  std::string targets;
  for (const Listener& listener : listeners_) {
    if (listener.event != event) continue;
    if (!targets.empty()) targets += ',';
    targets += '[' + std::to_string(listener.id) + ',' + std::to_string(listener.handler) + ']';
  }
  if (targets.empty()) return;

  std::string script = "window.__SHELL__&&window.__SHELL__.__emit({\"event\":";
  json::write_string(script, event);
  script += ",\"payload\":";
  script += payload_json;
  script += ",\"targets\":[" + targets + "]})";
  run_in_own_page(*view_, script);
}

}  // namespace shell::gtk
