// What the two halves of the script bridge send each other and the back end. They talk
// through DOM events on the top document: the page's half sends a call as one text (the
// call's head as JSON, a line feed, then the arguments' JSON as it is), the private half
// answers with the call's id, a colon and the back end's reply envelope, and passes the
// back end's events on as a JSON list of [event, payload] pairs.
export const CALL_EVENT = '__quillo_call';
export const REPLY_EVENT = '__quillo_reply';
export const EVENTS_EVENT = '__quillo_event';

export const UNREADABLE_REPLY = 'Quillo sent an unreadable reply.';

// A thrown value as the text a call rejects with.
export function errorText(err: unknown): string {
  return String((err && (err as { message?: unknown }).message) || err);
}

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

// A reply envelope as the back end writes it: `v` the value, `b` a binary value in
// base64, `e` the error value; `s` names a text sent once for two members.
interface Envelope {
  ok?: unknown;
  v?: Record<PropertyKey, unknown>;
  b?: string;
  e?: unknown;
  s?: unknown;
}

function fromBase64(s: string): Uint8Array {
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// What a call settles with, from the envelope's JSON.
export function replyOutcome(json: string): Outcome {
  let env: Envelope | null;
  try {
    env = JSON.parse(json) as Envelope | null;
  } catch {
    return { ok: false, error: UNREADABLE_REPLY };
  }
  // A text sent once for two members: the first is the second's tail after the text given.
  if (env && env.ok && Array.isArray(env.s) && env.v && typeof env.v[env.s[1] as PropertyKey] === 'string') {
    const s = env.s as PropertyKey[];
    env.v[s[0]!] = (env.v[s[1]!] as string).slice(String(s[2]).length);
  }
  if (env && env.ok) return { ok: true, value: Object.prototype.hasOwnProperty.call(env, 'b') ? fromBase64(env.b!) : env.v };
  return { ok: false, error: env ? env.e : UNREADABLE_REPLY };
}

// A call's arguments as sent: their JSON (an empty object when there are none, and for
// binary arguments) and whether they are bytes; or the text the call rejects with.
export function encodeArgs(args: unknown): { json: string; bytes: boolean } | { error: string } {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return { json: '{}', bytes: true };
  let json: string | undefined = '{}';
  if (args !== undefined && args !== null) {
    try {
      json = JSON.stringify(args);
    } catch (e) {
      return { error: errorText(e) };
    }
    if (json === undefined) json = '{}';
  }
  return { json, bytes: false };
}

// Arguments from this many characters on are posted ahead of their call.
export const LARGE_ARGS = 65536;
const ARGS_URL = 'quillo://app/__bridge/args';

// The message posted to the back end: the command, its arguments' JSON (`a`) or the
// token they were posted under (`p`), and whether the arguments are bytes.
export type CallMessage = { c: string; a: string; b: boolean } | { c: string; p: string; b: boolean };

// A call's text split into its head and its arguments' JSON; null when it has no head.
export function splitCall(text: string): { head: string; args: string } | null {
  const feed = text.indexOf('\n');
  if (feed < 0) return null;
  return { head: text.slice(0, feed), args: text.slice(feed + 1) };
}

// Large arguments go ahead as the body of a POST, which crosses to the back end whole;
// the message then names them by the token it was answered with.
export function callMessage(c: string, args: string, b: boolean): CallMessage | Promise<CallMessage> {
  if (args.length < LARGE_ARGS) return { c, a: args, b };
  return fetch(ARGS_URL, { method: 'POST', body: args, cache: 'no-store' })
    .then((r) => (r.ok ? r.text() : Promise.reject(new Error("Quillo could not take the call's arguments."))))
    .then((p) => ({ c, p, b }));
}
