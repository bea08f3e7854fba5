// The private half of the script bridge, run in the "quillo" script world of the top
// frame of quillo://app/: the only script that can reach the native message handler.
// It takes the page's calls (mainWorld.ts) as DOM events on the top document, posts them
// to the back end in the order they were made and hands each reply back the same way.
// The shell delivers the back end's events through window.__quilloDeliver.
import { CALL_EVENT, EVENTS_EVENT, REPLY_EVENT, UNREADABLE_REPLY, callMessage, errorText, splitCall, type CallMessage } from './protocol.ts';

interface MessageHandler {
  postMessage(message: CallMessage): Promise<unknown>;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: { quillo?: MessageHandler } };
  __quilloDeliver?: (text: string) => void;
}

const failure = (text: string) => JSON.stringify({ ok: false, e: text });

// The back end's answer to a message: the reply envelope, which comes as the message of
// the reply's error (the web engine carries that text as it is, where a reply value
// would be a script value of the back end's process, which it mishandles); null for a
// failure of the message itself.
function answerOf(err: unknown): string | null {
  const text = err && (err as { message?: unknown }).message;
  return typeof text === 'string' && text.startsWith('{"ok":') ? text : null;
}

export default function installIsolatedWorld(): void {
  const doc = document;
  const page = window as unknown as BridgeWindow;
  const handlers = page.webkit && page.webkit.messageHandlers;
  const handler = handlers && handlers.quillo;
  const reply = (id: number, env: string) => doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: id + ':' + env }));
  let turn: Promise<unknown> = Promise.resolve();
  // The window follows each typed key through the page with a press of no key, which
  // the page leaves unhandled and the web view hands back: so the window learns which
  // keys the page has taken. Those markers are the window's own: stopped here, before
  // any script of the page sees them, and left unhandled.
  window.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key === 'Unidentified' && ev.keyCode === 0) ev.stopImmediatePropagation();
    },
    true,
  );
  doc.addEventListener(CALL_EVENT, (ev) => {
    const text: unknown = (ev as CustomEvent).detail;
    if (typeof text !== 'string') return;
    const call = splitCall(text);
    if (!call) return;
    let m: { id?: unknown; c?: unknown; bytes?: unknown } | null;
    try {
      m = JSON.parse(call.head) as typeof m;
    } catch {
      return;
    }
    if (!m || typeof m.id !== 'number') return;
    const id = m.id;
    if (!handler) {
      reply(id, failure('Quillo could not reach its back end.'));
      return;
    }
    const failed = (err: unknown) => reply(id, failure(errorText(err)));
    const message = callMessage(String(m.c), call.args, !!m.bytes);
    // The messages leave in the order of the calls, posted arguments or not. The back end
    // answers through the reply's error message (see answerOf).
    turn = turn.then(() => message).then((msg) => {
      handler.postMessage(msg).then(
        () => reply(id, failure(UNREADABLE_REPLY)),
        (err: unknown) => {
          const env = answerOf(err);
          if (env === null) failed(err);
          else reply(id, env);
        },
      );
    }, failed);
  });
  page.__quilloDeliver = (text: string) => doc.dispatchEvent(new CustomEvent(EVENTS_EVENT, { detail: text }));
}
