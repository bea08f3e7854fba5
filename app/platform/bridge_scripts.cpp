// The page side of the script bridge.
//
// The page's own world gets a frozen window.__QUILLO__:
//   invoke(name, args) -> Promise: resolves with the command's value (a Uint8Array for
//     binary results) or rejects with its error value unchanged (a text or an object);
//   listen(event, handler) -> Promise<unlisten>: handler({event, payload}) for each event;
//   homeDir() -> Promise<string>.
// Only a second script, in the private "quillo" world of the top frame, can reach the
// native message handler; the two halves talk through DOM events on the top document,
// which no frame of another origin can reach.
#include "core/util/json.h"
#include "app/platform/shell.h"

namespace quillo_app::platform {

std::string bridge_main_world_script(const std::string& home_dir) {
  std::string home = quillo_core::util::dump(nlohmann::json(home_dir));
  return R"JS((() => {
  'use strict';
  if (window.__QUILLO__) return;
  const HOME = )JS" + home + R"JS(;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const fromBase64 = (s) => {
    const bin = atob(s);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };
  doc.addEventListener('__quillo_reply', (ev) => {
    const text = ev.detail;
    if (typeof text !== 'string') return;
    const colon = text.indexOf(':');
    const id = Number(text.slice(0, colon));
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let env;
    try { env = JSON.parse(text.slice(colon + 1)); } catch (e) { p.reject('Quillo sent an unreadable reply.'); return; }
    // A text sent once for two members: the first is the second's tail after the text given.
    if (env && env.ok && Array.isArray(env.s) && env.v && typeof env.v[env.s[1]] === 'string') {
      env.v[env.s[0]] = env.v[env.s[1]].slice(String(env.s[2]).length);
    }
    if (env && env.ok) p.resolve(Object.prototype.hasOwnProperty.call(env, 'b') ? fromBase64(env.b) : env.v);
    else p.reject(env ? env.e : 'Quillo sent an unreadable reply.');
  });
  doc.addEventListener('__quillo_event', (ev) => {
    const text = ev.detail;
    if (typeof text !== 'string') return;
    let batch;
    try { batch = JSON.parse(text); } catch (e) { return; }
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const handler of [...set]) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let a = '{}';
    let bytes = false;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      bytes = true;
    } else if (args !== undefined && args !== null) {
      try { a = JSON.stringify(args); } catch (e) { reject(String((e && e.message) || e)); return; }
      if (a === undefined) a = '{}';
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    // The call's head as JSON, a line feed, then the arguments' JSON as it is: a whole
    // document in the arguments is not escaped and parsed a second time.
    const head = JSON.stringify({ id, c: String(name), bytes });
    doc.dispatchEvent(new CustomEvent('__quillo_call', { detail: head + '\n' + a }));
  });
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (e) => handler(e);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };
  const homeDir = () => Promise.resolve(HOME);
  Object.defineProperty(window, '__QUILLO__', {
    value: Object.freeze({ invoke, listen, homeDir }),
    writable: false, enumerable: false, configurable: false,
  });
})();
)JS";
}

std::string bridge_isolated_world_script() {
  return R"JS((() => {
  'use strict';
  const doc = document;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quillo;
  const reply = (id, env) => doc.dispatchEvent(new CustomEvent('__quillo_reply', { detail: id + ':' + env }));
  const failure = (text) => JSON.stringify({ ok: false, e: text });
  // Arguments from this many characters on are posted ahead of their call.
  const LARGE = 65536;
  const ARGS = 'quillo://app/__bridge/args';
  let turn = Promise.resolve();
  doc.addEventListener('__quillo_call', (ev) => {
    const text = ev.detail;
    if (typeof text !== 'string') return;
    const feed = text.indexOf('\n');
    if (feed < 0) return;
    let m;
    try { m = JSON.parse(text.slice(0, feed)); } catch (e) { return; }
    if (!m || typeof m.id !== 'number') return;
    if (!handler) { reply(m.id, failure('Quillo could not reach its back end.')); return; }
    const c = String(m.c);
    const b = !!m.bytes;
    const failed = (err) => reply(m.id, failure(String((err && err.message) || err)));
    // Large arguments go ahead as the body of a POST, which crosses to the back end whole;
    // the message then names them by the token it was answered with.
    const message = text.length - feed - 1 < LARGE
      ? { c, a: text.slice(feed + 1), b }
      : fetch(ARGS, { method: 'POST', body: text.slice(feed + 1), cache: 'no-store' })
          .then((r) => (r.ok ? r.text() : Promise.reject(new Error('Quillo could not take the call\'s arguments.'))))
          .then((p) => ({ c, p, b }));
    // The messages leave in the order of the calls, posted arguments or not.
    turn = turn.then(() => message).then((msg) => {
      handler.postMessage(msg).then(
        (env) => reply(m.id, typeof env === 'string' ? env : failure('Quillo sent an unreadable reply.')),
        failed);
    }, failed);
  });
  window.__quilloDeliver = (text) => doc.dispatchEvent(new CustomEvent('__quillo_event', { detail: text }));
})();
)JS";
}

}  // namespace quillo_app::platform
