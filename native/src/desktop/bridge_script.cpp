/*
 * Builds the script that gives the page its side of the bridge. In it, invoke posts a call as JSON
 * text and turns the reply into a resolved or rejected promise, listen keeps callbacks per event,
 * and dispatch runs them when native code hands over an event. The first listener of an event is
 * announced through invoke.
 */
#include "desktop/bridge_script.hpp"

#include "support/text.hpp"

namespace desktop {

namespace {
// Removing the last listener leaves an empty map behind, so the next listen brings the size back
// to 1 and announces the event again. dispatch walks a copy of the callbacks, which lets one of
// them unlisten while it runs. convertFileSrc encodes slashes too: "/a b" becomes the single
// segment "%2Fa%20b".
constexpr const char* script = R"JS((() => {
  "use strict";
  if (window.__MONTAVO__) return;
  const handler = window.webkit.messageHandlers.montavo;
  const files = { base: "http://127.0.0.1:{}/{}/" };
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return handler.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      },
    );
  }

  function listen(event, fn) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    const set = listeners.get(event);
    set.set(id, fn);
    // Events the native side holds for the page wait for this.
    if (set.size === 1) invoke("app:listening", { event: String(event) }).catch(() => {});
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    };
  }

  // Called by the native side with the event name and the payload's JSON text;
  // answers whether a listener heard it.
  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return false;
    const payload = JSON.parse(payloadText);
    for (const fn of [...set.values()]) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
    return true;
  }

  function convertFileSrc(path) {
    return files.base + encodeURIComponent(String(path));
  }

  Object.defineProperty(window, "__MONTAVO__", {
    value: Object.freeze({ invoke, listen, dispatch, convertFileSrc }),
    writable: false,
    configurable: false,
  });
})();)JS";
}  // namespace

std::string bridge_script(std::uint16_t port, const std::string& secret) {
  // The arguments follow the order of the first two placeholders, both in files.base: port, then
  // secret.
  return support::fmt(script, port, secret);
}

}  // namespace desktop
