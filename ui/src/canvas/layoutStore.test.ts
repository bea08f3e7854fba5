import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScriptedBackend } from '../testing/scriptedBackend';
import { canvasHelpers, canvasVault, VAULT, DOC } from '../testing/canvas';
import { CANVAS_OF_OTHER_DOCUMENT, CANVAS_READ_FAILED, CANVAS_UNREADABLE, STORAGE_MISMATCH } from './layoutLoad';
import { canvasKey, legacySlug } from './naming';
import { CANVAS_CLOSED } from './referenceStore';

const UUID_1 = '0a1b2c3d-0000-4000-8000-000000000001';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

let t: ScriptedBackend;

beforeEach(async () => {
  t = await canvasVault();
});

afterEach(() => {
  vi.useRealTimers();
});

const { storeOf, loaded, layoutKeyOf, saved, savedLayout, writes, putLayout } = canvasHelpers(() => t);

describe('naming', () => {
  it.each([
    ['notes.md', 'notes'],
    ['Drafts/My Draft!.MD', 'drafts--my-draft'],
    ['a//--b--/c.html', 'a--b--c'],
    ['été.md', 't'],
    ['!!!.md', 'untitled'],
    // Cut to 64 characters, the last of which is a "-".
    [`${'abc-'.repeat(16)}tail.md`, 'abc-'.repeat(16).slice(0, 63)],
  ])('the legacy slug of %j is %j', (id, slug) => {
    expect(legacySlug(id)).toBe(slug);
  });

  it('keeps separate canvases for two ids that share a legacy slug', async () => {
    await t.standalone.writeDoc('My Notes.md', '# Mine\n');
    await t.standalone.writeDoc('my-notes.md', '# Other\n');
    expect(legacySlug('My Notes.md')).toBe(legacySlug('my-notes.md'));
    const a = await loaded('My Notes.md');
    await a.create('first');
    const b = await loaded('my-notes.md');
    expect(b.frames).toEqual([]);
    await b.create('second');
    expect(a.slug).toBe(await canvasKey('My Notes.md'));
    expect(b.slug).toBe(await canvasKey('my-notes.md'));
    expect((await loaded('My Notes.md')).frames.map((f) => f.seedText)).toEqual(['first']);
    expect((await loaded('my-notes.md')).frames.map((f) => f.seedText)).toEqual(['second']);
    expect(t.argsOf('writeDoc').map(([id]) => id)).toEqual([
      `.quillo/canvas/${a.slug}/frame-1.md`,
      `.quillo/canvas/${b.slug}/frame-1.md`,
    ]);
  });

  it('reads frame records field by field, and saves fresh conversation ids at once', async () => {
    await putLayout({
      v: 1,
      next: 2.5,
      selected: 'frame-7',
      maximized: 'frame-9',
      frames: [
        { n: 1, x: 'left' },
        { n: -1 },
        { n: 1.5 },
        'frame',
        { n: 4, title: 7, w: -5, h: 1e999, x: 12, conversationId: UUID_1.toUpperCase(), profileName: 'p', model: ' ' },
        {
          n: 7,
          title: 'Kept',
          seedText: 'seed',
          conversationId: UUID_1,
          documentReferencePaths: ['.quillo/refs/a.png', 3],
          profileName: 'work',
          model: 'm1',
        },
      ],
    });
    const store = await loaded();
    const [four, seven] = store.frames;
    expect(store.frames.map((f) => f.id)).toEqual(['frame-4', 'frame-7']);
    expect(four).toMatchObject({ title: 'Frame 4', seedText: '', x: 12, y: 0, w: 420, h: 320 });
    expect(four).not.toHaveProperty('profileName');
    expect(four!.conversationId).toMatch(UUID);
    expect(four!.conversationId).not.toBe(UUID_1);
    expect(seven).toMatchObject({ conversationId: UUID_1, documentReferencePaths: ['.quillo/refs/a.png'], model: 'm1' });
    expect(store.selected).toBe('frame-7');
    expect(store.maximized).toBeNull();

    // The new id is written during the load.
    expect(t.argsOf('stateWrite').map(([key]) => key)).toEqual([await layoutKeyOf()]);
    const layout = await savedLayout();
    expect(layout.frames[0].conversationId).toBe(four!.conversationId);
    expect(layout.next).toBe(8);
    expect((await store.create('')).n).toBe(8);
  });
});

describe('frames', () => {
  it('places each new frame right of the others, in three rows, and writes it into its own vault', async () => {
    const store = await loaded();
    store.setSpawnOrigin(() => ({ x: 100, y: 50 }));
    const frames = [await store.create('  first idea \n'), await store.create('')];
    store.setSpawnOrigin(() => {
      throw new Error('no screen');
    });
    frames.push(await store.create('c'), await store.create('d'));
    expect(frames.map(({ x, y, w, h }) => [x, y, w, h])).toEqual([
      [100, 50, 420, 320],
      [568, 32, 420, 320],
      [1036, 64, 420, 320],
      [1504, 0, 420, 320],
    ]);
    const slug = store.slug!;
    // Created only: never written over a file already there.
    expect(t.argsOf('writeDoc').slice(0, 2)).toEqual([
      [`.quillo/canvas/${slug}/frame-1.md`, '# Frame 1\n\nfirst idea\n', VAULT, undefined, true],
      [`.quillo/canvas/${slug}/frame-2.md`, '# Frame 2\n', VAULT, undefined, true],
    ]);
    expect(frames[0]).toMatchObject({ title: 'Frame 1', seedText: 'first idea', chat: [] });
    expect(store.textOf('frame-2')).toBe('# Frame 2\n');
    expect((await savedLayout()).frames).toHaveLength(4);

    // A first frame with no origin from the screen goes to 0, 0.
    await t.standalone.writeDoc('other.md', '# Other\n');
    const other = await loaded('other.md');
    expect(await other.create('x')).toMatchObject({ x: 0, y: 0 });
  });

  it('deletes a frame from the canvas only, and never gives its number again', async () => {
    const store = await loaded();
    await store.create('one');
    await store.create('two');
    store.maximize('frame-1');
    const slug = store.slug!;
    const chat = `canvas/${slug}/frame-1-chat`;
    await store.saveConversation('frame-1');
    const ref = await t.backend.addReference(`${slug}/frame-1`, 'data.txt', 'text/plain', new TextEncoder().encode('x'));

    t.queue('stateWrite', { fail: 'disk full' });
    await expect(store.removeAndSave('frame-1')).rejects.toBe('disk full');
    expect(store.removalError).toBe('Could not remove “Frame 1”. The frame was kept. Try deleting it again.');
    expect(store.frames).toHaveLength(2);

    expect(await store.removeAndSave('frame-1')).toBe(true);
    expect(await store.removeAndSave('frame-1')).toBe(false);
    expect(store.frames.map((f) => f.id)).toEqual(['frame-2']);
    expect(store.state).toMatchObject({ selected: null, maximized: null, removing: [], removalError: null });
    expect(store.textOf('frame-1')).toBeUndefined();
    const layout = await savedLayout();
    expect(layout.frames.map((f: { n: number }) => f.n)).toEqual([2]);
    expect(layout.maximized).toBeNull();

    expect((await t.standalone.readDoc(`.quillo/canvas/${slug}/frame-1.md`)).raw).toBe('# Frame 1\n\none\n');
    expect(saved(chat)).toBe('[]');
    expect(await t.standalone.listReferences(`${slug}/frame-1`)).toEqual([ref]);
    expect((await store.create('three')).id).toBe('frame-3');
  });

  it('keeps a frame document already at the next number, and gives the new frame the number after it', async () => {
    const store = await loaded();
    const left = `.quillo/canvas/${store.slug}/frame-1.md`;
    // Written by a frame whose layout was never saved.
    await t.standalone.writeDoc(left, '# Frame 1\n\nkept\n');
    expect(await store.create('new')).toMatchObject({ id: 'frame-2', title: 'Frame 2' });
    expect(await t.disk(left)).toBe('# Frame 1\n\nkept\n');
    expect(store.textOf('frame-2')).toBe('# Frame 2\n\nnew\n');
    expect((await savedLayout()).next).toBe(3);
  });

  it('renames to at most 120 characters without splitting a character, and restores on failure', async () => {
    const store = await loaded();
    const { id } = await store.create('');
    const long = `${'a'.repeat(119)}😀${'b'.repeat(79)}`;
    expect(long).toHaveLength(200);
    await store.rename(id, `  ${long}  `);
    expect(store.get(id)!.title).toBe('a'.repeat(119));
    expect((await savedLayout()).frames[0].title).toBe('a'.repeat(119));

    const before = t.calls.length;
    await store.rename(id, '   ');
    await store.rename(id, 'a'.repeat(119));
    expect(t.calls.length).toBe(before);

    t.queue('stateWrite', { fail: 'disk full' });
    await expect(store.rename(id, 'Plan')).rejects.toBe('disk full');
    expect(store.get(id)!.title).toBe('a'.repeat(119));
  });

  it('sets a model only on an idle frame with both values', async () => {
    const store = await loaded();
    const { id } = await store.create('');
    await expect(store.setModel('frame-9', 'work', 'm')).rejects.toThrow('This frame no longer exists.');
    await expect(store.setModel(id, 'work', ' ')).rejects.toThrow('Choose a model for this frame.');
    await store.setModel(id, 'work', 'm1');
    t.queue('stateWrite', { fail: 'disk full' });
    await expect(store.setModel(id, 'home', 'm2')).rejects.toBe('disk full');
    expect(store.get(id)).toMatchObject({ profileName: 'work', model: 'm1' });
    expect((await savedLayout()).frames[0]).toMatchObject({ profileName: 'work', model: 'm1' });
  });

  it('keeps the last read of a frame, not an older one answered late', async () => {
    const store = await loaded();
    const { id, docId } = await store.create('');
    const reads = t.defer('readDoc');
    const first = store.content(id);
    const second = store.content(id);
    await vi.waitFor(() => expect(reads.calls).toHaveLength(2));
    await t.standalone.writeDoc(docId, '# Newer\n');
    reads.calls[1]!.pass();
    await second;
    reads.calls[0]!.resolve({ id: docId, front_matter: null, body: '# Old\n', raw: '# Old\n', hash: '0' });
    expect((await first).raw).toBe('# Old\n');
    expect(store.textOf(id)).toBe('# Newer\n');
    await expect(store.content('frame-9')).rejects.toThrow('unknown frame: frame-9');
  });
});

describe('the saved layout', () => {
  it('is one compact record with the fields company context reads, optional ones left out', async () => {
    await putLayout({
      v: 1,
      documentId: DOC,
      next: 2,
      frames: [
        {
          n: 1,
          title: 'Research',
          seedText: 'Sources',
          conversationId: UUID_1,
          documentReferencePaths: [],
          profileName: 'work',
          model: 'm1',
          x: 10.5,
          y: -4,
          w: 500,
          h: 300,
        },
      ],
    });
    const store = await loaded();
    const second = await store.create('');
    store.select('frame-2');
    await store.flushLayout();
    const key = await canvasKey(DOC);
    expect(saved(await layoutKeyOf())).toBe(
      `{"v":1,"documentId":"notes.md","storageSlug":"${key}","next":3,"selected":"frame-2","maximized":null,"frames":[` +
        `{"n":1,"title":"Research","seedText":"Sources","conversationId":"${UUID_1}","documentReferencePaths":[],` +
        `"profileName":"work","model":"m1","x":10.5,"y":-4,"w":500,"h":300},` +
        `{"n":2,"title":"Frame 2","seedText":"","conversationId":"${second.conversationId}","x":558.5,"y":32,"w":420,"h":320}]}`,
    );
  });

  it.each([
    ['another document’s layout', { v: 1, documentId: 'other.md', frames: [{ n: 1 }] }, CANVAS_OF_OTHER_DOCUMENT],
    ['a layout that is a list', '[{"n":1}]', CANVAS_UNREADABLE],
    ['a layout that is no JSON', '{"v":1,', CANVAS_UNREADABLE],
    ['a storage slug of another document', { v: 1, storageSlug: 'other', frames: [{ n: 1 }] }, STORAGE_MISMATCH],
  ])('is refused, and never written over, for %s', async (_name, value, text) => {
    await putLayout(value);
    const before = saved(await layoutKeyOf());
    const store = await loaded();
    expect(store.recovery.recoveryError).toBe(text);
    expect(store.frames).toEqual([]);
    await expect(store.create('x')).rejects.toThrow(text);
    vi.useFakeTimers();
    store.select(null);
    store.minimize();
    await vi.advanceTimersByTimeAsync(1000);
    await store.flushLayout();
    await store.dispose();
    expect(writes()).toEqual([]);
    expect(saved(await layoutKeyOf())).toBe(before);
  });

  it('is refused when it cannot be read', async () => {
    t.queue('stateRead', { fail: 'I/O error' });
    const store = await loaded();
    expect(store.recovery.recoveryError).toBe(CANVAS_READ_FAILED);
    await expect(store.create('x')).rejects.toThrow(CANVAS_READ_FAILED);
    expect(writes()).toEqual([]);
  });
});

describe('ordering', () => {
  it('writes a move made during a slow load only after the load', async () => {
    await putLayout({ v: 1, next: 2, frames: [{ n: 1 }] });
    const stateWrites = t.defer('stateWrite');
    const store = storeOf();
    const load = store.load();
    // The load's own write (the fresh conversation id) is slow.
    await vi.waitFor(() => expect(stateWrites.calls).toHaveLength(1));
    vi.useFakeTimers();
    store.move('frame-1', 30, 40);
    await vi.advanceTimersByTimeAsync(1000);
    expect(stateWrites.calls).toHaveLength(1);
    stateWrites.calls[0]!.pass();
    await load;
    await vi.waitFor(() => expect(stateWrites.calls).toHaveLength(2));
    stateWrites.calls[1]!.pass();
    await store.flushLayout();
    expect((await savedLayout()).frames[0]).toMatchObject({ x: 30, y: 40 });
  });

  it('installs nothing and writes nothing when the load is answered after disposal', async () => {
    await putLayout({ v: 1, next: 2, frames: [{ n: 1 }] });
    const reads = t.defer('stateRead');
    const store = storeOf();
    const load = store.load();
    await vi.waitFor(() => expect(reads.calls).toHaveLength(1));
    await store.dispose();
    reads.stop();
    reads.calls[0]!.pass();
    await load;
    expect(store.frames).toEqual([]);
    expect(t.callsOf('stateWrite', 'writeDoc', 'listReferences').map((call) => call.args[0])).toEqual([
      `documents/${await canvasKey(DOC)}`,
    ]);
  });

  it('writes nothing after disposal but the layout change still waiting', async () => {
    const store = await loaded();
    const { id } = await store.create('');
    await store.saveConversation(id);
    vi.useFakeTimers();
    store.move(id, 5, 6);
    const before = t.argsOf('stateWrite').length;
    await store.dispose();
    expect(t.argsOf('stateWrite').length).toBe(before + 1);
    expect((await savedLayout()).frames[0]).toMatchObject({ x: 5, y: 6 });

    store.move(id, 7, 8);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(store.rename(id, 'Late')).rejects.toThrow(CANVAS_CLOSED);
    await expect(store.create('late')).rejects.toThrow(CANVAS_CLOSED);
    expect(await store.saveConversation(id)).toBe(false);
    expect(await store.brand.set(false)).toBe(false);
    expect(t.argsOf('stateWrite').length).toBe(before + 1);
    expect(t.argsOf('writeDoc')).toHaveLength(1);
  });
});
