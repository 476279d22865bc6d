// The scripts the shell adds to every document of its pages, at document
// start and in this order: the page API bundle, then the start-with-the-
// system service's script.
//
// The page API bundle defines the global `window.__SHELL__`:
//   core.invoke(command, args)  -> Promise of the command's JSON reply; it
//                                  rejects with the refusal's error text
//   event.listen(name, handler) -> Promise of the listener's id; `handler`
//                                  gets {event, payload, id}
//   event.unlisten(name, id), event.emit(name, payload),
//   event.emitTo(target, name, payload)
// and two non-enumerable functions the back end calls through a script:
//   __emit(message)  hands an event to the page's listeners; message is
//     {"event": name, "payload": value, "targets": [[listener id, handler id], ...]}
//   __settle(call id, ok, value)  settles the promise of the call: resolved
//     with the command's JSON value, or rejected with the error text
// A call goes out as window.webkit.messageHandlers.shell.postMessage(
// {cmd, args, call}), where `call` is the document's random token and a
// running number. The back end answers that message at once, with an
// acknowledgement or a refusal (which rejects the call); the command's
// result comes later through __settle. A settle for a call the document does
// not know (one of an earlier document) is dropped.
#pragma once

#include <string_view>

namespace shell {

std::string_view page_api_script();
// Adds the read-only namespace `autostart` (enable, disable, isEnabled) to
// `window.__SHELL__` when that exists.
std::string_view autostart_page_script();

}  // namespace shell
