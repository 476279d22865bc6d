#include "shell/gtk/gtk.bridge.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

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

using ScriptReply = BoxedRef<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                             webkit_script_message_reply_unref>;

// The page's side of one call. Whatever thread answers, the answer and the
// release of the WebKit objects happen on the GTK thread; destroyed without
// an answer, it rejects the call so that no page promise waits for ever.
class PageAnswer {
 public:
  PageAnswer(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply_(ScriptReply::retain(reply)), context_(Ref<JSCContext>::retain(context)), command_(std::move(command)) {}
  PageAnswer(const PageAnswer&) = delete;
  PageAnswer& operator=(const PageAnswer&) = delete;
  ~PageAnswer() {
    if (!sent_.exchange(true)) post(false, "command " + command_ + " dropped");
  }

  void send(bool ok, std::string body) {
    if (sent_.exchange(true)) return;
    if (ok && !json::parse(body)) {
      ok = false;
      body = "command " + command_ + " replied with invalid JSON";
    }
    post(ok, std::move(body));
  }

 private:
  void post(bool ok, std::string body) {
    post_to_loop([reply = std::move(reply_), context = std::move(context_), ok, body = std::move(body)] {
      if (ok) {
        auto value = Ref<JSCValue>::adopt(jsc_value_new_from_json(context.get(), body.c_str()));
        if (value) {
          webkit_script_message_reply_return_value(reply.get(), value.get());
          return;
        }
      }
      webkit_script_message_reply_return_error_message(reply.get(), body.c_str());
    });
  }

  ScriptReply reply_;
  Ref<JSCContext> context_;
  std::string command_;
  std::atomic<bool> sent_{false};
};

Reply page_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command) {
  auto answer = std::make_shared<PageAnswer>(reply, context, std::move(command));
  return Reply([answer](bool ok, std::string body) { answer->send(ok, std::move(body)); });
}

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
    : host_(host), label_(std::move(label)), view_(view), manager_(Ref<WebKitUserContentManager>::retain(manager)) {
  const std::string signal = "script-message-with-reply-received::" + std::string(kHandlerName);
  g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                          std::string(kHandlerName).c_str(), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

Bridge::~Bridge() {
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
}

void Bridge::detach() {
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  listeners_.clear();
}

bool Bridge::own_origin() const { return view_ != nullptr && is_own_origin(webkit_web_view_get_uri(view_)); }

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(message, reply);
  return TRUE;  // we answer, now or later
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's handlers.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->listeners_.clear();
}

void Bridge::receive(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  GText text(jsc_value_to_json(message, 0));
  base::Result<Call> read = read_page_call(text ? text.get() : "", label_);
  Reply reply = page_reply(raw_reply, jsc_value_get_context(message), read ? read->command : "?");
  if (!read) {
    reply.reject(read.error());
    return;
  }
  Call call = std::move(*read);

  base::Result<Route> route = route_call(host_.permissions(), call.command, own_origin(), label_);
  if (!route) {
    reply.reject(route.error());
    return;
  }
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
  if (!own_origin()) return;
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
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace shell::gtk
