import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import installIsolatedWorld from './isolatedWorld';
import installMainWorld from './mainWorld';
import { ARGS_PIECE, LARGE_ARGS, replyOutcome } from './protocol';

describe('reply envelopes', () => {
  it.each([
    ['a value', '{"ok":true,"v":{"n":1}}', { ok: true, value: { n: 1 } }],
    ['bytes', '{"ok":true,"b":"AAH/"}', { ok: true, value: new Uint8Array([0, 1, 255]) }],
    ['an error value, unchanged', '{"ok":false,"e":{"kind":"conflict"}}', { ok: false, error: { kind: 'conflict' } }],
    ['a text error', '{"ok":false,"e":"No such document."}', { ok: false, error: 'No such document.' }],
    ['unreadable JSON', '{"ok":tr', { ok: false, error: 'Quillo sent an unreadable reply.' }],
    ['null', 'null', { ok: false, error: 'Quillo sent an unreadable reply.' }],
  ])('settles %s', (_name, json, outcome) => {
    expect(replyOutcome(json)).toEqual(outcome);
  });

  it("rebuilds a record's body, sent once, from its raw text after the front matter", () => {
    const raw = '---\ntitle: "A"\n---\nThe body.\n';
    const json = JSON.stringify({ ok: true, v: { id: 'a.md', body: 0, raw, hash: 'h' }, s: ['body', 'raw', '---\ntitle: "A"\n---\n'] });
    expect(replyOutcome(json)).toEqual({ ok: true, value: { id: 'a.md', body: 'The body.\n', raw, hash: 'h' } });
    // A member that is no text leaves the record as sent.
    const odd = JSON.stringify({ ok: true, v: { body: 0, raw: 5 }, s: ['body', 'raw', ''] });
    expect(replyOutcome(odd)).toEqual({ ok: true, value: { body: 0, raw: 5 } });
  });

  it('fills the texts of the call\'s own arguments in, before a body that is their tail', () => {
    const sent = { id: 'a.md', raw: '---\n---\nThe body.', given: 'G' };
    const json = JSON.stringify({ ok: true, v: { id: 'a.md', body: 0, raw: 0, other: 0 }, s: ['body', 'raw', '---\n---\n'], r: [['raw', 'raw'], ['other', 'given']] });
    expect(replyOutcome(json, sent)).toEqual({ ok: true, value: { id: 'a.md', body: 'The body.', raw: sent.raw, other: 'G' } });
    // A reference the arguments cannot fill makes the reply unreadable, never a value with a hole.
    const unreadable = { ok: false, error: 'Quillo sent an unreadable reply.' };
    for (const r of [[['raw', 'missing']], [['raw', 'toString']], [['raw']], ['raw']]) {
      expect(replyOutcome(JSON.stringify({ ok: true, v: { raw: 0 }, r }), sent)).toEqual(unreadable);
    }
    expect(replyOutcome(JSON.stringify({ ok: true, v: { raw: 0 }, r: [['raw', 'raw']] }))).toEqual(unreadable);
    expect(replyOutcome(JSON.stringify({ ok: true, v: { raw: 0 }, r: [['raw', 'n']] }), { n: 5 })).toEqual(unreadable);
  });
});

// Both halves in one document, as WebKit runs them in two worlds of the top frame, with
// the native message handler and the argument upload faked.
describe('the two halves of the bridge', () => {
  type Message = { c: string; a?: string; p?: string; b: boolean };
  const posted: Message[] = [];
  // The back end answers as the native handler carries it: the envelope as the message of
  // the reply's error.
  const answered = (env: string) => Promise.reject(new Error(env));
  let answer: (message: Message) => Promise<unknown> = () => answered('{"ok":true,"v":null}');

  beforeAll(() => {
    const postMessage = (message: Message) => {
      posted.push(message);
      return answer(message);
    };
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { quillo: { postMessage } } };
    installIsolatedWorld();
    installMainWorld({ home: '/home/ada "quoted"' });
  });

  afterEach(() => {
    posted.length = 0;
    vi.unstubAllGlobals();
  });

  const bridge = () => window.__QUILLO__!;

  it('sends small arguments with the call and settles it with its reply', async () => {
    answer = (m) => answered(m.c === 'fail' ? '{"ok":false,"e":{"code":7}}' : `{"ok":true,"v":${m.a}}`);
    await expect(bridge().invoke('echo', { text: 'a\nb' })).resolves.toEqual({ text: 'a\nb' });
    await expect(bridge().invoke('fail', {})).rejects.toEqual({ code: 7 });
    await expect(bridge().invoke('echo')).resolves.toEqual({});
    await expect(bridge().invoke('echo', { n: 1n })).rejects.toMatch(/BigInt/);
    answer = () => Promise.resolve(42);
    await expect(bridge().invoke('odd', {})).rejects.toBe('Quillo sent an unreadable reply.');
    answer = () => Promise.reject(new Error('The handler went away.'));
    await expect(bridge().invoke('gone', {})).rejects.toBe('The handler went away.');
    expect(posted).toEqual([
      { c: 'echo', a: '{"text":"a\\nb"}', b: false },
      { c: 'fail', a: '{}', b: false },
      { c: 'echo', a: '{}', b: false },
      { c: 'odd', a: '{}', b: false },
      { c: 'gone', a: '{}', b: false },
    ]);
    await expect(bridge().homeDir()).resolves.toBe('/home/ada "quoted"');
  });

  it('posts large arguments ahead and keeps the messages in the order of the calls', async () => {
    answer = () => answered('{"ok":true,"v":"done"}');
    let upload: (response: Response) => void = () => {};
    const fetch = vi.fn(() => new Promise<Response>((resolve) => (upload = resolve)));
    vi.stubGlobal('fetch', fetch);
    // The arguments' JSON is {"t":"…"}: eight characters around the text.
    const atLimit = { t: 'x'.repeat(LARGE_ARGS - 8) };
    const below = { t: 'x'.repeat(LARGE_ARGS - 9) };
    const large = bridge().invoke('write', atLimit);
    const small = bridge().invoke('read', below);
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    expect(fetch).toHaveBeenCalledWith('quillo://app/__bridge/args', { method: 'POST', body: JSON.stringify(atLimit), cache: 'no-store' });
    await Promise.resolve();
    expect(posted).toEqual([]);
    upload(new Response('token-1'));
    await expect(Promise.all([large, small])).resolves.toEqual(['done', 'done']);
    expect(posted).toEqual([
      { c: 'write', p: 'token-1', b: false },
      { c: 'read', a: JSON.stringify(below), b: false },
    ]);

    // An upload the back end refuses fails its call only.
    vi.stubGlobal('fetch', () => Promise.resolve(new Response('', { status: 413 })));
    await expect(bridge().invoke('write', atLimit)).rejects.toBe("Quillo could not take the call's arguments.");
    await expect(bridge().invoke('read', {})).resolves.toBe('done');
  });

  it('posts very large arguments in pieces, each after the one before, never cutting a character in two', async () => {
    answer = (m) => answered(`{"ok":true,"v":${JSON.stringify(m.p)}}`);
    const bodies: string[] = [];
    const urls: string[] = [];
    let open = 0;
    let mostOpen = 0;
    const fetch = vi.fn((url: string, init: { body: string }) => {
      urls.push(url);
      bodies.push(init.body);
      mostOpen = Math.max(mostOpen, ++open);
      return new Promise<Response>((resolve) => setTimeout(() => (open--, resolve(new Response('tok')))));
    });
    vi.stubGlobal('fetch', fetch);
    // {"t":"…"}: the high half of a pair falls on the last place of the first piece.
    const args = { t: 'x'.repeat(ARGS_PIECE - 7) + '\u{1F600}' + 'y'.repeat(ARGS_PIECE) };
    await expect(bridge().invoke('write', args)).resolves.toBe('tok');
    expect(urls).toEqual(['quillo://app/__bridge/args', 'quillo://app/__bridge/args?to=tok', 'quillo://app/__bridge/args?to=tok']);
    expect(mostOpen).toBe(1);
    expect(bodies[0]?.length).toBe(ARGS_PIECE - 1);
    expect(bodies.join('')).toBe(JSON.stringify(args));
    expect(bodies.every((b) => b.length <= ARGS_PIECE && !/^[\udc00-\udfff]/.test(b))).toBe(true);
  });

  it('passes the back end events on to the listeners until they unlisten', async () => {
    const seen: unknown[] = [];
    const unlisten = await bridge().listen('saved', (e) => seen.push(e));
    const deliver = (window as unknown as { __quilloDeliver: (text: string) => void }).__quilloDeliver;
    deliver('[["saved",{"id":"a.md"}],["other",1]]');
    deliver('not JSON');
    unlisten();
    deliver('[["saved",2]]');
    expect(seen).toEqual([{ event: 'saved', payload: { id: 'a.md' } }]);
  });
});
