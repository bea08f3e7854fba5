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
// base64, `e` the error value; `s` names a text sent once for two members, `r` the
// members of the value that are texts of the call's own arguments, as [member, argument]
// pairs, not sent back.
interface Envelope {
  ok?: unknown;
  v?: Record<PropertyKey, unknown>;
  b?: string;
  e?: unknown;
  s?: unknown;
  r?: unknown;
}

// The members of the argument object a call sent, by name.
export type SentArgs = Record<string, unknown>;

function fromBase64(s: string): Uint8Array {
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// What a call settles with, from the envelope's JSON and the arguments the call sent.
export function replyOutcome(json: string, sent?: SentArgs): Outcome {
  let env: Envelope | null;
  try {
    env = JSON.parse(json) as Envelope | null;
  } catch {
    return { ok: false, error: UNREADABLE_REPLY };
  }
  // Texts of the call's arguments, which the back end did not send back.
  if (env && env.ok && Array.isArray(env.r)) {
    for (const pair of env.r as unknown[]) {
      const [member, arg] = Array.isArray(pair) ? (pair as unknown[]) : [];
      const text = sent && typeof arg === 'string' && Object.prototype.hasOwnProperty.call(sent, arg) ? sent[arg] : undefined;
      if (!env.v || typeof env.v !== 'object' || typeof member !== 'string' || typeof text !== 'string') {
        return { ok: false, error: UNREADABLE_REPLY };
      }
      Object.defineProperty(env.v, member, { value: text, writable: true, enumerable: true, configurable: true });
    }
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
// binary arguments), whether they are bytes, and the members of a plain argument object
// as they were sent (a copy taken at the call, which the answer may refer to whatever
// the caller does with its object afterwards); or the text the call rejects with.
export function encodeArgs(args: unknown): { json: string; bytes: boolean; sent?: SentArgs } | { error: string } {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return { json: '{}', bytes: true };
  let json: string | undefined = '{}';
  let sent: SentArgs | undefined;
  if (args !== undefined && args !== null) {
    const proto: unknown = typeof args === 'object' ? Object.getPrototypeOf(args) : undefined;
    if (proto === Object.prototype || proto === null) {
      sent = { ...(args as SentArgs) };
      // Its JSON would be that of what toJSON gives, not of its members.
      if (typeof sent.toJSON === 'function') sent = undefined;
    }
    try {
      json = JSON.stringify(sent ?? args);
    } catch (e) {
      return { error: errorText(e) };
    }
    if (json === undefined) json = '{}';
  }
  return { json, bytes: false, sent };
}

// Arguments from this many characters on are posted ahead of their call, in pieces of
// at most ARGS_PIECE characters.
export const LARGE_ARGS = 65536;
export const ARGS_PIECE = 1 << 22;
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

// Large arguments go ahead as the bodies of POSTs, which cross to the back end whole; the
// message then names them by the token the first was answered with.
export function callMessage(c: string, args: string, b: boolean): CallMessage | Promise<CallMessage> {
  if (args.length < LARGE_ARGS) return { c, a: args, b };
  return postArgs(args).then((p) => ({ c, p, b }));
}

// Posts `args` a piece at a time, each after the one before it was taken (so that no
// piece holds the back end's window long), the later ones to the token of the first.
async function postArgs(args: string): Promise<string> {
  let token = '';
  for (let at = 0; at < args.length; ) {
    let end = Math.min(at + ARGS_PIECE, args.length);
    // Each piece is sent as UTF-8: a character outside the basic plane is not cut in two.
    const last = args.charCodeAt(end - 1);
    if (end < args.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    const url = token ? `${ARGS_URL}?to=${encodeURIComponent(token)}` : ARGS_URL;
    const r = await fetch(url, { method: 'POST', body: args.slice(at, end), cache: 'no-store' });
    if (!r.ok) throw new Error("Quillo could not take the call's arguments.");
    token = await r.text();
    at = end;
  }
  return token;
}
