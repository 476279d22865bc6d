/*
 * Holds the two scripts the shell puts into its pages, each a constant text returned unchanged on
 * every call. The API script keeps three maps: pending calls by call id, page-side handler
 * functions by handler id, and listener ids from the back end mapped to handler ids. invoke
 * registers a call's settle functions before posting, and __settle later looks the id up and
 * removes it, so each call settles at most once. The autostart script reads window.__SHELL__, so
 * it must run after the API script.
 */
#include "shell/page_scripts.hpp"

namespace shell {

std::string_view page_api_script() {
  // The early return when __SHELL__ exists keeps a second injection from replacing the first
  // copy's pending calls and handlers. listen stores its handler before the back end answers and
  // drops it if the listen call is refused; unlisten forgets the local handler at once, before the
  // back end confirms. deliver skips target pairs whose handler id is unknown and rethrows a
  // handler's exception on a timer, so one failing handler does not stop the rest. defineProperty
  // with no flags makes __emit and __settle non-writable and non-enumerable, and __SHELL__ itself
  // non-writable.
  static constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window.__SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
  const handlers = new Map();   // handler id -> function
  const listeners = new Map();  // listener id -> handler id
  const calls = new Map();      // call id -> the settle functions of its promise
  // A call's id is this document's random token and a running number: a
  // result for a call of an earlier document of the view settles nothing here.
  const token = Array.from(crypto.getRandomValues(new Uint32Array(2)), function (n) {
    return n.toString(36);
  }).join('');
  let nextHandler = 1;
  let nextCall = 1;

  function errorText(e) {
    return typeof e === 'string' ? e : String(e && e.message || e);
  }

  function settle(id, ok, value) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the shell is not available on this page');
    const id = token + ':' + nextCall++;
    // Registered before the message goes, so no result can come too early.
    const result = new Promise(function (resolve, reject) {
      calls.set(id, { resolve: resolve, reject: reject });
    });
    // The message's own promise is only the shell's acknowledgement, or a
    // refusal at once; the result comes later through __settle.
    try {
      const sent = channel.postMessage({ cmd: String(cmd), args: args === undefined || args === null ? {} : args,
                                         call: id });
      Promise.resolve(sent).catch(function (e) { settle(id, false, errorText(e)); });
    } catch (e) {
      settle(id, false, errorText(e));
    }
    return result;
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('the event handler is not a function');
    const handlerId = nextHandler++;
    handlers.set(handlerId, handler);
    return invoke('plugin:event|listen', { event: event, handler: handlerId }).then(function (id) {
      listeners.set(id, handlerId);
      return id;
    }, function (e) {
      handlers.delete(handlerId);
      throw e;
    });
  }

  function unlisten(event, id) {
    const handlerId = listeners.get(id);
    listeners.delete(id);
    handlers.delete(handlerId);
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to',
                  { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  function deliver(message) {
    for (const [id, handlerId] of message.targets) {
      const handler = handlers.get(handlerId);
      if (!handler) continue;
      try {
        handler({ event: message.event, payload: message.payload, id: id });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  const api = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo },
  };
  Object.defineProperty(api, '__emit', { value: deliver });
  Object.defineProperty(api, '__settle', { value: settle });
  Object.defineProperty(window, '__SHELL__', { value: api, enumerable: true });
})();
)js";
  return kScript;
}

std::string_view autostart_page_script() {
  // The namespace is frozen; enable and disable resolve with nothing, dropping the command's
  // reply, while isEnabled passes the reply through. Without __SHELL__ nothing is added.
  static constexpr std::string_view kScript = R"js((function () {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;
  const autostart = Object.freeze({
    enable: async function () { await invoke('plugin:autostart|enable'); },
    disable: async function () { await invoke('plugin:autostart|disable'); },
    isEnabled: async function () { return invoke('plugin:autostart|is_enabled'); },
  });
  Object.defineProperty(shell, 'autostart', { value: autostart, enumerable: true });
})();
)js";
  return kScript;
}

}  // namespace shell
