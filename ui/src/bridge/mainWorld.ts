// The page's half of the script bridge, run in the page's own world of the top frame of
// quillo://app/ before any of its scripts. It sets a frozen window.__QUILLO__:
//   invoke(name, args) -> Promise: resolves with the command's value (a Uint8Array for
//     binary results) or rejects with its error value unchanged (a text or an object);
//   listen(event, handler) -> Promise<unlisten>: handler({event, payload}) for each event;
//   homeDir() -> Promise<string>.
// It cannot reach the native message handler itself: it hands each call to the private
// half (isolatedWorld.ts) as a DOM event on the top document and takes the replies and
// the back end's events the same way.
import type { ScriptInterface } from '../backend/areas/shell.ts';
import { CALL_EVENT, EVENTS_EVENT, REPLY_EVENT, encodeArgs, replyOutcome, type SentArgs } from './protocol.ts';

export interface MainWorldConfig {
  home: string;
}

type Handler = (event: { event: string; payload: unknown }) => void;

export default function installMainWorld(config: MainWorldConfig): void {
  if (window.__QUILLO__) return;
  const home = config.home;
  const doc = document;
  // The calls not answered yet, with the arguments each sent (its answer may refer to them).
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void; sent?: SentArgs }>();
  const listeners = new Map<string, Set<Handler>>();
  let nextId = 1;
  doc.addEventListener(REPLY_EVENT, (ev) => {
    const text: unknown = (ev as CustomEvent).detail;
    if (typeof text !== 'string') return;
    const colon = text.indexOf(':');
    const id = Number(text.slice(0, colon));
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const outcome = replyOutcome(text.slice(colon + 1), p.sent);
    if (outcome.ok) p.resolve(outcome.value);
    else p.reject(outcome.error);
  });
  doc.addEventListener(EVENTS_EVENT, (ev) => {
    const text: unknown = (ev as CustomEvent).detail;
    if (typeof text !== 'string') return;
    let batch: [string, unknown][];
    try {
      batch = JSON.parse(text) as [string, unknown][];
    } catch {
      return;
    }
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const handler of [...set]) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  });
  const invoke = (name: string, args?: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const encoded = encodeArgs(args);
      if ('error' in encoded) {
        reject(encoded.error);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject, sent: encoded.sent });
      // The call's head as JSON, a line feed, then the arguments' JSON as it is: a whole
      // document in the arguments is not escaped and parsed a second time.
      const head = JSON.stringify({ id, c: String(name), bytes: encoded.bytes });
      doc.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: head + '\n' + encoded.json }));
    });
  const listen = (event: string, handler: Handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry: Handler = (e) => handler(e);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  };
  const homeDir = () => Promise.resolve(home);
  Object.defineProperty(window, '__QUILLO__', {
    value: Object.freeze({ invoke, listen, homeDir } satisfies ScriptInterface),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
