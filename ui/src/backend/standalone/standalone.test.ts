import { afterEach, describe, expect, it, vi } from 'vitest';
import { SAVE_CONFLICT } from '../areas/documents';
import type { StreamEvent, WebsitePage, WebsiteSuggestion } from '../types';
import { ORVANE_ORIGIN } from './orvane';
import { digest } from './rules';
import { createStandalone } from './standalone';
import { SAMPLE_DOC_TEXT } from './vault';

// Lets the answers and events scheduled after the current task arrive.
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

const utf8 = (text: string) => new TextEncoder().encode(text);
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const png = (size = 64) => Uint8Array.from({ length: size }, (_, i) => PNG[i] ?? 0);
const IMAGE = /^\.quillo\/assets\/generated-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.png$/;

function streamOf(b: ReturnType<typeof createStandalone>) {
  const events: StreamEvent[] = [];
  void b.onAgentStream((e) => events.push(e));
  return events;
}

describe('documents', () => {
  it('start as the sample vault of one welcome document', async () => {
    const b = createStandalone();
    expect(await b.openVault('~/Quillo')).toEqual([{ id: 'welcome.md', title: 'Welcome' }]);
    expect(SAMPLE_DOC_TEXT).toBe('# Welcome\n\nFake vault.\n');
    expect(await b.readDoc('welcome.md')).toEqual({
      id: 'welcome.md',
      front_matter: null,
      body: SAMPLE_DOC_TEXT,
      raw: SAMPLE_DOC_TEXT,
      hash: '32ee950b',
    });
  });

  it('are listed by id with their titles; those inside dot folders are kept but not listed', async () => {
    const b = createStandalone();
    await b.writeDoc('b/notes.md', 'no heading\r\n#  Deep title  \r\nmore');
    await b.writeDoc('a.md', 'text');
    await b.writeDoc('page.html', '<p>x</p>');
    await b.writeDoc('.quillo/canvas/k/frame-1.md', '# Frame');
    expect(await b.openVault('/v')).toEqual([
      { id: 'a.md', title: 'a' },
      { id: 'b/notes.md', title: 'Deep title' },
      { id: 'page.html', title: 'page.html' },
      { id: 'welcome.md', title: 'Welcome' },
    ]);
    expect((await b.readDoc('.quillo/canvas/k/frame-1.md')).raw).toBe('# Frame');
  });

  it('hash with the 8-digit digest of the text', async () => {
    const b = createStandalone();
    expect((await b.writeDoc('e.md', '')).hash).toBe('00001505');
    expect((await b.writeDoc('e.md', 'a')).hash).toBe('0002b5c4');
  });

  it('write over an expected hash only while the document still has it', async () => {
    const b = createStandalone();
    const seen = (await b.readDoc('welcome.md')).hash;
    await b.writeDoc('welcome.md', 'theirs');
    await expect(b.writeDoc('welcome.md', 'mine', undefined, seen)).rejects.toBe(SAVE_CONFLICT);
    expect((await b.readDoc('welcome.md')).raw).toBe('theirs');
    expect((await b.writeDoc('welcome.md', 'mine', undefined, digest('theirs'))).raw).toBe('mine');
    expect((await b.writeDoc('new.md', 'fresh', undefined, seen)).raw).toBe('fresh');
  });

  it.each([
    ['readDoc', 'missing.md', 'document not found: missing.md'],
    ['readDoc', 'notes.txt', 'invalid doc id: notes.txt'],
    ['writeDoc', '/abs.md', 'invalid doc id: /abs.md'],
    ['writeDoc', 'a//b.md', 'invalid doc id: a//b.md'],
    ['journalDoc', 'a/../b.md', 'invalid doc id: a/../b.md'],
    ['discardJournal', 'a/../b.md', 'invalid doc id: a/../b.md'],
    ['listProposals', '', 'invalid doc id: '],
  ] as const)('%s(%j) fails with %j', async (op, id, error) => {
    const b = createStandalone();
    await expect(b[op](id, '')).rejects.toBe(error);
  });

  it('keep a journal entry per document until it is written or given up, offered while the document lacks its text', async () => {
    const b = createStandalone();
    const base = (await b.readDoc('welcome.md')).hash;
    await b.journalDoc('welcome.md', 'first');
    await b.journalDoc('welcome.md', 'second');
    await b.journalDoc('new.md', '', 'named');
    expect(await b.recoverJournal()).toEqual([
      { id: 'welcome.md', buffer: 'second', base },
      { id: 'new.md', buffer: '', base: 'named' },
    ]);
    await b.writeDoc('welcome.md', 'saved');
    expect(await b.recoverJournal()).toEqual([{ id: 'new.md', buffer: '', base: 'named' }]);
    await b.discardJournal('new.md');
    // An accepted proposal saves its document too.
    await b.journalDoc('welcome.md', 'typed');
    b.scriptAgent({ proposals: [{ doc_id: 'welcome.md', old_text: 'saved', new_text: 'proposed' }] });
    await b.agentPrompt('s', 'p');
    await tick();
    await b.applyProposal(0);
    expect(await b.recoverJournal()).toEqual([]);
    // Another program's write leaves the entry, offered while the document lacks its text.
    await b.journalDoc('welcome.md', 'typed');
    b.writeOutside('welcome.md', 'theirs');
    expect(await b.recoverJournal()).toMatchObject([{ id: 'welcome.md', buffer: 'typed' }]);
    b.writeOutside('welcome.md', 'typed');
    expect(await b.recoverJournal()).toEqual([]);
  });

  it('are searched case-insensitively in their order, up to the limit, snippet the first matching line', async () => {
    const b = createStandalone();
    await b.writeDoc('b.md', 'one\nA fake line\nfake again');
    await b.writeDoc('a.md', 'FAKE');
    expect(await b.search('fAkE', 10)).toEqual([
      { id: 'welcome.md', score: 1, snippet: 'Fake vault.' },
      { id: 'b.md', score: 1, snippet: 'A fake line' },
      { id: 'a.md', score: 1, snippet: 'FAKE' },
    ]);
    expect((await b.search('fake', 2)).map((h) => h.id)).toEqual(['welcome.md', 'b.md']);
    expect(await b.search('nowhere', 10)).toEqual([]);
  });
});

describe('proposals and the scripted agent', () => {
  it('keep only proposals for existing documents, without duplicates, whose old text occurs once', async () => {
    const b = createStandalone();
    const stream = streamOf(b);
    const edit = { doc_id: 'welcome.md', old_text: 'Fake', new_text: 'Real' };
    b.scriptAgent({
      proposals: [
        edit,
        edit,
        { doc_id: 'missing.md', old_text: '', new_text: 'x' },
        { doc_id: 'welcome.md', old_text: 'e', new_text: 'E' },
        { doc_id: 'welcome.md', old_text: 'absent', new_text: 'x' },
        { doc_id: 'welcome.md', old_text: '', new_text: 'More.\n' },
      ],
      events: [{ kind: 'text', data: 'Done it.' }, { kind: 'done' }],
    });
    expect(await b.agentPrompt('s1', 'Edit it', 'welcome.md')).toBeNull();
    expect(stream).toEqual([]);
    expect(await b.listProposals('welcome.md')).toEqual([]);
    await tick();
    expect(stream).toEqual([
      { session_id: 's1', kind: 'text', data: 'Done it.' },
      { session_id: 's1', kind: 'done', data: '' },
    ]);
    expect(await b.listProposals('welcome.md')).toEqual([
      { id: 0, doc_id: 'welcome.md', old_text: 'Fake', new_text: 'Real', status: 'pending' },
      { id: 1, doc_id: 'welcome.md', old_text: '', new_text: 'More.\n', status: 'pending' },
    ]);
    // A second run of the same script adds nothing while they are pending.
    await b.agentPrompt('s2', 'Again');
    await tick();
    expect((await b.listProposals('welcome.md')).map((p) => p.id)).toEqual([0, 1]);
  });

  it('can be proposed directly by the same rules, answering what was kept', () => {
    const b = createStandalone();
    const edit = { doc_id: 'welcome.md', old_text: 'Fake', new_text: 'Real' };
    expect(b.propose(edit)).toEqual({ id: 0, ...edit, status: 'pending' });
    expect(b.propose(edit)?.id).toBe(0);
    expect(b.propose({ doc_id: 'welcome.md', old_text: 'e', new_text: 'E' })).toBeNull();
    expect(b.propose({ doc_id: 'missing.md', old_text: '', new_text: 'x' })).toBeNull();
  });

  it('apply by replacing the first occurrence or appending, then report the change', async () => {
    const b = createStandalone();
    const changed: string[] = [];
    await b.onVaultChanged((id) => changed.push(id));
    b.scriptAgent({
      proposals: [
        { doc_id: 'welcome.md', old_text: 'Fake', new_text: 'Real' },
        { doc_id: 'welcome.md', old_text: '', new_text: 'More.\n' },
        { doc_id: 'welcome.md', old_text: 'Welcome', new_text: 'Hello' },
      ],
    });
    await b.agentPrompt('s', 'p');
    await tick();
    expect((await b.applyProposal(0)).raw).toBe('# Welcome\n\nReal vault.\n');
    expect(changed).toEqual([]);
    await tick();
    expect(changed).toEqual(['welcome.md']);
    expect((await b.applyProposal(1)).raw).toBe('# Welcome\n\nReal vault.\nMore.\n');
    expect(await b.rejectProposal(2)).toBeNull();
    expect((await b.readDoc('welcome.md')).raw).toBe('# Welcome\n\nReal vault.\nMore.\n');
    expect(await b.listProposals('welcome.md')).toEqual([]);
    await expect(b.applyProposal(0)).rejects.toBe('proposal is not pending');
    await expect(b.rejectProposal(2)).rejects.toBe('proposal is not pending');
    await expect(b.applyProposal(9)).rejects.toBe('unknown proposal');
    await expect(b.rejectProposal(9)).rejects.toBe('unknown proposal');
  });

  it('become stale when the document changed and the old text no longer occurs exactly once', async () => {
    const b = createStandalone();
    b.scriptAgent({
      proposals: [
        { doc_id: 'welcome.md', old_text: 'Fake', new_text: 'Real' },
        { doc_id: 'welcome.md', old_text: 'vault', new_text: 'folder' },
      ],
    });
    await b.agentPrompt('s', 'p');
    await tick();
    await b.writeDoc('welcome.md', 'Fake vault. Fake again.');
    await expect(b.applyProposal(0)).rejects.toBe('old_text no longer matches exactly once');
    await expect(b.applyProposal(0)).rejects.toBe('proposal is not pending');
    // Still once in the changed text: it applies.
    expect((await b.applyProposal(1)).raw).toBe('Fake folder. Fake again.');
    expect(await b.listProposals('welcome.md')).toEqual([]);
  });

  it('play only the latest prompt, and nothing after a cancel', async () => {
    const b = createStandalone();
    const stream = streamOf(b);
    b.scriptAgent({ events: [{ kind: 'done' }] });
    await b.agentPrompt('s1', 'p');
    await b.agentPrompt('s2', 'p');
    await tick();
    expect(stream.map((e) => e.session_id)).toEqual(['s2']);
    await b.agentPrompt('s3', 'p');
    await b.agentCancel('s3');
    await b.agentCancel();
    await tick();
    expect(stream.map((e) => e.session_id)).toEqual(['s2']);
    expect(b.agentCancels()).toBe(2);
  });
});

describe('state values', () => {
  it.each(['-', '7', 'canvas/0a1b/layout', 'a-b/c1/d'])('accept the key %j', async (key) => {
    const b = createStandalone();
    expect(await b.stateRead(key)).toBeNull();
    await b.stateWrite(key, '');
    expect(await b.stateRead(key)).toBe('');
  });

  it.each(['', '/a', 'a/', 'a//b', 'Canvas', 'a.b', 'a_b', 'a b', 'é'])('refuse the key %j', async (key) => {
    const b = createStandalone();
    await expect(b.stateRead(key)).rejects.toBe(`invalid state key: ${key}`);
    await expect(b.stateWrite(key, 'v')).rejects.toBe(`invalid state key: ${key}`);
  });

  it('hold a legacy canvas for the first document that claims it, in each vault', async () => {
    const b = createStandalone();
    await expect(b.claimCanvasOwnership('old--notes', 'notes.md')).rejects.toBe('No workspace is open.');
    await b.openVault('/v1');
    await b.writeDoc('notes.md', '# Notes\n');
    await b.writeDoc('other.md', '# Other\n');
    await b.stateWrite('canvas/k/layout', '{"v":1}');
    expect(await b.claimCanvasOwnership('old--notes', 'notes.md')).toBeNull();
    expect(await b.claimCanvasOwnership('old--notes', 'notes.md')).toBeNull();
    await expect(b.claimCanvasOwnership('old--notes', 'other.md')).rejects.toBe(
      'This saved canvas has already been assigned to another document. No history was opened.',
    );
    await expect(b.claimCanvasOwnership('', 'notes.md')).rejects.toBe('Invalid canvas identity.');
    await expect(b.claimCanvasOwnership('old--gone', 'gone.md')).rejects.toBe('document not found: gone.md');
    // The claims are not state values.
    expect(b.dumpState()).toEqual({ 'canvas/k/layout': '{"v":1}' });
    await b.openVault('/v2');
    expect(await b.claimCanvasOwnership('old--notes', 'other.md')).toBeNull();
  });
});

describe('references', () => {
  const FRAME = 'doc/frame-1';
  const NOT_A_FRAME_KEY = 'not a frame key (expected lowercase words separated by /)';
  const MISMATCH = 'the file does not match the type it was attached as';
  const webp = (size: number) => Uint8Array.from({ length: size }, (_, i) => 'RIFF....WEBP'.charCodeAt(i) || 0);

  it.each([
    ['an unknown MIME text', 'image/PNG', png(), FRAME, 'that file type cannot be attached'],
    ['no bytes', 'image/png', new Uint8Array(), FRAME, 'that file is empty'],
    ['one byte over 10 MiB', 'image/png', png(10_485_761), FRAME, 'a reference must be smaller than 10485760 bytes'],
    ['JPEG bytes as a PNG', 'image/png', Uint8Array.of(0xff, 0xd8, 0xff, 0), FRAME, MISMATCH],
    ['a 12-byte WebP', 'image/webp', webp(12), FRAME, MISMATCH],
    ['text that is not UTF-8', 'text/plain', Uint8Array.of(0x61, 0xff), FRAME, MISMATCH],
    ['a key with a capital', 'text/plain', utf8('ok'), 'Doc/frame-1', NOT_A_FRAME_KEY],
    ['a key of five segments', 'text/plain', utf8('ok'), 'a/b/c/d/e', NOT_A_FRAME_KEY],
    ['a key of 161 characters', 'text/plain', utf8('ok'), ['a'.repeat(53), 'b'.repeat(53), 'c'.repeat(53)].join('/'), NOT_A_FRAME_KEY],
    ['a segment of 65 characters', 'text/plain', utf8('ok'), 'a'.repeat(65), NOT_A_FRAME_KEY],
    ['an empty segment', 'text/plain', utf8('ok'), 'doc//f', NOT_A_FRAME_KEY],
  ])('refuse %s', async (_case, mime, bytes, frameKey, error) => {
    const b = createStandalone();
    await expect(b.addReference(frameKey, 'f', mime, bytes)).rejects.toBe(error);
    expect(await b.listReferences(FRAME)).toEqual([]);
  });

  it.each([
    ['a 13-byte WebP', 'image/webp', webp(13), FRAME],
    ['JSON text that does not parse', 'application/json', utf8('{nope'), FRAME],
    ['exactly 10 MiB', 'image/png', png(10_485_760), FRAME],
    ['a key of four 39-character segments', 'text/plain', utf8('ok'), Array(4).fill('a'.repeat(39)).join('/')],
  ])('accept %s', async (_case, mime, bytes, frameKey) => {
    const b = createStandalone();
    await b.addReference(frameKey, 'f', mime, bytes);
    expect(await b.listReferences(frameKey)).toHaveLength(1);
  });

  it('are stored as records with a counter id, a cleaned name and the trimmed text', async () => {
    const b = createStandalone();
    const stored = await b.addReference(FRAME, ' my\u0000 file/x.txt ', 'text/plain', utf8('hello'), '  hello \n', null, {
      status: 'complete',
      original_chars: 5,
    });
    const path = '.quillo/refs/doc/frame-1/00000000-0000-4000-8000-000000000001.txt';
    expect(stored).toEqual({
      path,
      name: 'my file x.txt',
      mime: 'text/plain',
      kind: 'text',
      bytes: 5,
      text_chars: 5,
      truncated: false,
      extraction: { status: 'complete', original_chars: 5 },
      content_hash: '2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824',
      added_at: expect.any(Number),
    });
    expect(b.refText(path)).toBe('hello');
    const image = await b.addReference(FRAME, '\u0001', 'image/png', png());
    expect(image.path).toBe('.quillo/refs/doc/frame-1/00000000-0000-4000-8000-000000000002.png');
    expect(image).toMatchObject({ name: 'attachment', kind: 'image', text_chars: 0, truncated: false });
    expect(image).not.toHaveProperty('extraction');
    expect(b.refText(image.path)).toBeNull();
    expect((await b.addReference(FRAME, 'n'.repeat(200), 'text/plain', utf8('x'))).name).toBe('n'.repeat(119) + '…');
  });

  it('cut the text at 200,000 characters and settle the report against what was kept', async () => {
    const b = createStandalone();
    const long = await b.addReference(FRAME, 'long.txt', 'text/plain', utf8('x'), '😀'.repeat(200_001), null, {
      status: 'complete',
      original_chars: 200_001,
    });
    expect(long).toMatchObject({ text_chars: 200_000, truncated: true, extraction: { status: 'partial' } });
    expect([...b.refText(long.path)!]).toHaveLength(200_000);
    const scan = await b.addReference(FRAME, 'scan.pdf', 'application/pdf', utf8('%PDF-1.4'), ' \n ', null, {
      status: 'complete',
      reason: 'r'.repeat(600),
    });
    expect(scan).toMatchObject({ text_chars: 0, truncated: false, extraction: { status: 'unreadable', reason: 'r'.repeat(500) } });
    const pages = await b.addReference(FRAME, 'part.pdf', 'application/pdf', utf8('%PDF-1.4'), 'text', null, {
      status: 'complete',
      pages_read: 3,
      total_pages: 10,
    });
    expect(pages).toMatchObject({ truncated: true, extraction: { status: 'partial', pages_read: 3, total_pages: 10 } });
    const noTotal = await b.addReference(FRAME, 'p.pdf', 'application/pdf', utf8('%PDF-1.4'), 'text', null, {
      status: 'complete',
      pages_read: 3,
    });
    expect(noTotal).toMatchObject({ truncated: false, extraction: { status: 'complete' } });
  });

  it('hold at most 12 per frame and are listed oldest first, per frame', async () => {
    const b = createStandalone();
    for (let i = 0; i < 12; i++) await b.addReference(FRAME, `f${i}`, 'text/plain', utf8('x'));
    await expect(b.addReference(FRAME, 'f12', 'text/plain', utf8('x'))).rejects.toBe('a frame holds at most 12 references');
    await b.addReference('doc/frame-2', 'other', 'text/plain', utf8('x'));
    expect((await b.listReferences(FRAME)).map((r) => r.name)).toEqual(Array.from({ length: 12 }, (_, i) => `f${i}`));
    expect((await b.listReferences('doc/frame-2')).map((r) => r.name)).toEqual(['other']);
    expect(await b.listReferences('doc')).toEqual([]);
    await expect(b.listReferences('Doc')).rejects.toBe(NOT_A_FRAME_KEY);
  });

  it('are read in text windows of characters', async () => {
    const b = createStandalone();
    const text = Array.from({ length: 50_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
    const { path } = await b.addReference(FRAME, 't.txt', 'text/plain', utf8('x'), text);
    expect(await b.readReferenceText(path)).toEqual({ text: text.slice(0, 20_000), offset: 0, next_offset: 20_000 });
    expect(await b.readReferenceText(path, 2, 0)).toEqual({ text: 'c', offset: 2, next_offset: 3 });
    expect((await b.readReferenceText(path, 0, 100_000)).text).toHaveLength(40_000);
    expect(await b.readReferenceText(path, 45_000, 10_000)).toEqual({ text: text.slice(45_000), offset: 45_000, next_offset: null });
    expect(await b.readReferenceText(path, 60_000, 10)).toEqual({ text: '', offset: 50_000, next_offset: null });
    const image = await b.addReference(FRAME, 'i.png', 'image/png', png());
    await expect(b.readReferenceText(image.path)).rejects.toBe('that reference holds no readable text');
  });

  it('are read as bytes and removed by path', async () => {
    const b = createStandalone();
    const { path } = await b.addReference(FRAME, 'i.png', 'image/png', png(9));
    expect([...(await b.readReference(path))]).toEqual([...png(9)]);
    expect(await b.removeReference(path)).toBeNull();
    expect(await b.removeReference(path)).toBeNull();
    await expect(b.readReference(path)).rejects.toBe('no such reference');
    expect(await b.listReferences(FRAME)).toEqual([]);
    for (const bad of ['refs/doc/x.png', '.quillo/refs/doc/frame-1/not-a-uuid.png', '.quillo/refs/doc/frame-1/00000000-0000-4000-8000-000000000001.exe']) {
      await expect(b.readReference(bad)).rejects.toBe('not a reference path (expected .quillo/refs/<frame>/<uuid>.<ext>)');
    }
  });
});

describe('images and Word files', () => {
  it('store only non-empty PNG pictures as generated images, which read back', async () => {
    const b = createStandalone();
    const path = await b.importWordAsset(png(50), 'image/png');
    expect(path).toMatch(IMAGE);
    expect([...(await b.readAsset(path))]).toEqual([...png(50)]);
    for (const [bytes, mime] of [
      [new Uint8Array(), 'image/png'],
      [Uint8Array.of(0xff, 0xd8, 0xff, 0, 0, 0, 0, 0), 'image/png'],
      [png(50), 'image/jpeg'],
    ] as const) {
      await expect(b.importWordAsset(bytes, mime)).rejects.toBe('Expected PNG image');
    }
  });

  it('read only generated-image paths', async () => {
    const b = createStandalone();
    const path = '.quillo/assets/generated-0f0f0f0f-0000-4000-8000-00000000000a.png';
    await expect(b.readAsset('.quillo/assets/x.png')).rejects.toBe('not a generated image path: .quillo/assets/x.png');
    await expect(b.readAsset(path.toUpperCase())).rejects.toBe(`not a generated image path: ${path.toUpperCase()}`);
    await expect(b.readAsset(path)).rejects.toBe('no such generated image');
    b.putAsset(path, [1, 2, 3]);
    expect([...(await b.readAsset(path))]).toEqual([1, 2, 3]);
  });

  it('keep Word originals under a fresh name', async () => {
    const b = createStandalone();
    expect(await b.preserveWordOriginal('Report.docx', utf8('PK'))).toMatch(
      /^\.quillo\/imports\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}-Report\.docx$/,
    );
    await expect(b.preserveWordOriginal('Report.docx', new Uint8Array())).rejects.toBe('Empty Word file');
  });
});

describe('providers and profiles', () => {
  it.each([
    ['an unknown provider key', (b) => b.setApiKey('mistral', 'k'), 'unknown provider: mistral'],
    ['a key for an account provider', (b) => b.setApiKey('openai-codex', 'k'), 'openai-codex connects with an account, not an API key'],
    ['a sign-in for a key provider', (b) => b.authStart('google'), 'google connects with an API key, not an account'],
    ['models of an unknown provider', (b) => b.listProviderModels('x'), 'unknown provider: x'],
    ['signing out of an unknown provider', (b) => b.signOut('x'), 'unknown provider: x'],
    ['an unknown default', (b) => b.setDefaultProfile('nope'), 'unknown profile: nope'],
    [
      'an API-key profile for the Code Assist account',
      (b) => b.upsertProfile({ name: 'g', provider: 'google-gemini-cli', model: 'm', auth: 'api_key' }),
      'Gemini CLI requires a Google account. Select Gemini API key for API billing.',
    ],
  ] as [string, (b: ReturnType<typeof createStandalone>) => Promise<unknown>, string][])(
    'refuse %s',
    async (_case, run, error) => {
      await expect(run(createStandalone())).rejects.toBe(error);
    },
  );

  it('keep a checked key with a profile named for the provider; the first profile is the default', async () => {
    const b = createStandalone();
    expect(await b.getDefaultProfile()).toBe('claude');
    expect(await b.setApiKey('google', 'k1')).toEqual({ kind: 'connected', models: 12 });
    expect(await b.listProfiles()).toEqual([
      { name: 'gemini', provider: 'google', model: 'gemini-2.5-pro', auth: 'api_key', is_default: true, connected: true },
    ]);
    await b.upsertProfile({ name: 'gemini', provider: 'google', model: 'custom', auth: 'api_key' });
    await b.setApiKey('google', 'k2');
    await b.setApiKey('anthropic', 'k3');
    expect((await b.listProfiles()).map((p) => [p.name, p.model, p.is_default])).toEqual([
      ['gemini', 'custom', true],
      ['anthropic', 'claude-sonnet-4-5', false],
    ]);
    expect((await b.deleteProfile('gemini')).map((p) => [p.name, p.is_default])).toEqual([['anthropic', true]]);
    await b.deleteApiKey('anthropic');
    expect((await b.listProfiles())[0]!.connected).toBe(false);
  });

  it('answer a scripted key check and keep nothing unless it connected', async () => {
    const b = createStandalone();
    b.scriptKeyCheck('openai', { kind: 'rejected', detail: 'bad key' });
    expect(await b.setApiKey('openai', 'k')).toEqual({ kind: 'rejected', detail: 'bad key' });
    expect(await b.listProfiles()).toEqual([]);
    expect((await b.providerStatus()).find((s) => s.provider === 'openai')!.key_present).toBe(false);
    b.scriptKeyCheck('openai', null);
    expect(await b.setApiKey('openai', 'k')).toEqual({ kind: 'connected', models: 12 });
  });

  it('list built-in or scripted models', async () => {
    const b = createStandalone();
    expect((await b.listProviderModels('openai'))[0]).toEqual({ id: 'gpt-5', name: 'GPT-5', context_window: 400_000 });
    b.scriptModels('openai', [{ id: 'm1', name: 'M1', context_window: 1 }]);
    expect(await b.listProviderModels('openai')).toEqual([{ id: 'm1', name: 'M1', context_window: 1 }]);
    b.scriptModels('openai', 'Couldn’t reach OpenAI.');
    await expect(b.listProviderModels('openai')).rejects.toBe('Couldn’t reach OpenAI.');
    b.scriptModels('openai', []);
    await expect(b.listProviderModels('openai')).rejects.toBe(
      'No models are available for this connection. Refresh models or reconnect in Settings.',
    );
  });

  it('play the scripted sign-in, connecting the account at auth_done, until signed out', async () => {
    const b = createStandalone();
    const stream = streamOf(b);
    let connectedAtDone: boolean | undefined;
    void b.onAgentStream((e) => {
      if (e.kind === 'auth_done') {
        void b.providerStatus().then((s) => (connectedAtDone = s.find((p) => p.provider === 'google-gemini-cli')!.oauth_connected));
      }
    });
    b.scriptAuth([{ kind: 'auth_url', data: '{"url":"https://accounts.test/"}' }, { kind: 'auth_done', data: 'google-gemini-cli' }]);
    expect(await b.authStart('google-gemini-cli', 'proj-1')).toBeNull();
    expect(stream).toEqual([]);
    await tick();
    expect(stream).toEqual([
      { session_id: 'provider-auth', kind: 'auth_url', data: '{"url":"https://accounts.test/"}' },
      { session_id: 'provider-auth', kind: 'auth_done', data: 'google-gemini-cli' },
    ]);
    await tick();
    expect(connectedAtDone).toBe(true);
    expect((await b.providerStatus()).find((s) => s.provider === 'google-gemini-cli')).toEqual({
      provider: 'google-gemini-cli',
      key_present: false,
      oauth_connected: true,
      account_detail: null,
      project_id: 'proj-1',
    });
    await b.signOut('google-gemini-cli');
    expect((await b.providerStatus()).every((s) => !s.oauth_connected && !s.key_present)).toBe(true);
    // A cancelled sign-in plays nothing.
    await b.authStart('anthropic');
    await b.authCancel();
    await tick();
    expect(stream).toHaveLength(2);
  });
});

describe('links, add-ons, events and closing', () => {
  it('open only https links and remember them', async () => {
    const b = createStandalone();
    await expect(b.openExternal('not a url')).rejects.toBe('not a URL: cannot open');
    await expect(b.openExternal('http://example.test/')).rejects.toBe('only https links can be opened');
    expect(await b.openExternal('https://example.test/a')).toBeNull();
    expect(b.openedUrls()).toEqual(['https://example.test/a']);
  });

  it('have no add-ons', async () => {
    const b = createStandalone();
    expect(await b.listAddons()).toEqual({
      skills: [],
      extensions: [],
      errors: [],
      skills_dir: '~/.quillo/addons/skills',
      extensions_dir: '~/.quillo/addons/extensions',
    });
    expect(await b.openAddonsFolder('skills')).toBeNull();
    await expect(b.openAddonsFolder('themes')).rejects.toBe('Unknown add-on folder');
  });

  it('tell vault and close handlers until they unsubscribe, and count close confirmations', async () => {
    const b = createStandalone();
    const seen: unknown[] = [];
    const offs = [
      await b.onVaultChanged((id) => seen.push(['changed', id])),
      await b.onVaultRemoved((id) => seen.push(['removed', id])),
      await b.onBeforeClose((...args: unknown[]) => seen.push(['close', ...args])),
    ];
    b.emitVaultChanged('a.md');
    b.emitVaultRemoved('b.md');
    b.emitBeforeClose();
    await b.confirmClose();
    await b.confirmClose();
    for (const off of offs) off();
    b.emitVaultChanged('c.md');
    b.emitBeforeClose();
    expect(seen).toEqual([['changed', 'a.md'], ['removed', 'b.md'], ['close']]);
    expect(b.closeAcks()).toBe(2);
  });

  it('offer no native dialog or menu operations', () => {
    const b = createStandalone();
    for (const op of ['chooseDocument', 'onWordAction', 'onDocumentAction']) expect(op in b).toBe(false);
  });
});

describe('Orvane, offline', () => {
  const OFFLINE = 'Orvane is offline. Local drafts remain available.';

  it('is never connected, and a connection fails at once', async () => {
    const b = createStandalone();
    const disconnected = { kind: 'disconnected', origin: ORVANE_ORIGIN };
    expect(await b.orvaneStatus()).toEqual(disconnected);
    expect(await b.orvaneConnect()).toEqual({
      kind: 'failed',
      origin: ORVANE_ORIGIN,
      error: 'Orvane connection requires the native app. Local drafts remain available.',
    });
    expect(await b.orvaneStatus()).toEqual(disconnected);
    expect(await b.orvaneCancel()).toEqual(disconnected);
    expect(await b.orvaneDisconnect()).toEqual(disconnected);
  });

  it.each([
    ['sites', (b) => b.orvaneSites()],
    ['sites after a cursor', (b) => b.orvaneSites('c1')],
    ['pages', (b) => b.orvanePages('s1')],
    ['a page', (b) => b.orvanePage('s1', 'p1')],
    ['brand context', (b) => b.orvaneContext('s1')],
    ['an audit', (b) => b.orvaneAudit('s1')],
  ] as [string, (b: ReturnType<typeof createStandalone>) => Promise<unknown>][])('cannot list or read %s', async (_case, run) => {
    await expect(run(createStandalone())).rejects.toBe(OFFLINE);
  });
});

describe('company context', () => {
  const DOC = 'notes/plan.md';
  const brandKey = `brand-loom/${digest(DOC)}`;
  const workflowKey = `company-workflow/${digest(DOC)}`;

  it('reads nothing until set, cannot be turned on offline, and stores null when turned off', async () => {
    const b = createStandalone();
    expect(await b.brandLoomRead(DOC)).toBeNull();
    expect(await b.companyWorkflowRead(DOC)).toBeNull();
    await expect(b.brandLoomSet(DOC, true)).rejects.toBe('Connect Orvane to enable company context.');
    await expect(b.companyWorkflowSet(DOC, 'site-1')).rejects.toBe('Connect Orvane before selecting a company workflow.');
    await expect(b.companyWorkflowSet(DOC, '')).rejects.toBe('Connect Orvane before selecting a company workflow.');
    expect(b.dumpState()).toEqual({});
    expect(await b.brandLoomSet(DOC, false)).toBeNull();
    expect(await b.companyWorkflowSet(DOC, null)).toBeNull();
    expect(await b.companyWorkflowSet('other.md')).toBeNull();
    expect(b.dumpState()).toEqual({
      [brandKey]: 'null',
      [workflowKey]: 'null',
      [`company-workflow/${digest('other.md')}`]: 'null',
    });
    expect(await b.brandLoomRead(DOC)).toBeNull();
    expect(await b.companyWorkflowRead(DOC)).toBeNull();
  });

  it('read back a stored preference of the document, and clearing one leaves the other', async () => {
    const b = createStandalone();
    const brand = { document_id: DOC, organization_id: 'org', organization_name: 'Org', revision: 'r1' };
    const workflow = { ...brand, site_id: 'site-1' };
    await b.stateWrite(brandKey, JSON.stringify(brand));
    await b.stateWrite(workflowKey, JSON.stringify(workflow));
    expect(await b.brandLoomRead(DOC)).toEqual(brand);
    expect(await b.companyWorkflowRead(DOC)).toEqual(workflow);
    await b.companyWorkflowSet(DOC, undefined);
    expect(await b.companyWorkflowRead(DOC)).toBeNull();
    expect(await b.brandLoomRead(DOC)).toEqual(brand);
  });

  it.each([
    ['brand-loom', '{"document_id":', 'Saved Brand Loom preference is unreadable. Choose it again in Document context.'],
    ['brand-loom', '[]', 'Saved Brand Loom preference is unreadable. Choose it again in Document context.'],
    ['brand-loom', '{"document_id":"a.md"}', 'Saved Brand Loom context belongs to another document or is invalid.'],
    ['company-workflow', '7', 'Choose the company workflow again in Document context.'],
    ['company-workflow', '{"document_id":"a.md"}', 'Company workflow is bound to another document.'],
  ])('refuse a stored %s value %j', async (prefix, value, error) => {
    const b = createStandalone();
    await b.stateWrite(`${prefix}/${digest(DOC)}`, value);
    const read = prefix === 'brand-loom' ? b.brandLoomRead(DOC) : b.companyWorkflowRead(DOC);
    await expect(read).rejects.toBe(error);
  });
});

describe('website pages', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const ID = '0a1b2c3d-0000-4000-8000-00000000000a';
  const DOC_ID = `.quillo/websites/${ID}.html`;
  const VAULT = '/home/u/Quillo';
  // The SHA-256 of '<p>Original</p>'.
  const ORIGINAL_HASH = '7f6d869b50bb25a6b96846a7e6763241002660fda8b18469b6a717182eef49f2';

  function page(changes: Partial<WebsitePage> = {}): WebsitePage {
    return {
      schema_version: 1,
      id: ID,
      url: 'https://example.test/',
      title: 'Example',
      doc_id: DOC_ID,
      original_html: '<p>Original</p>',
      source_hash: ORIGINAL_HASH,
      draft_html: '<p>Original</p>',
      draft_revision: 0,
      targets: [{ id: 't1', tag: 'p', source_path: [0], original_text: 'Original', original_html: 'Original' }],
      suggestions: [],
      frames: {},
      warnings: [],
      created_at: 1,
      updated_at: 1,
      ...changes,
    };
  }

  const suggestion = (id: string, status: string): WebsiteSuggestion => ({
    id,
    page_id: ID,
    skill: 'content',
    target_id: 't1',
    source_hash: ORIGINAL_HASH,
    base_revision: 0,
    old_text: 'Original',
    new_text: 'Better',
    reason: '',
    status,
  });

  async function saved(changes: Partial<WebsitePage> = {}) {
    const b = createStandalone();
    await b.openVault(VAULT);
    const first = await b.websiteSave(page(changes), null, VAULT);
    return { b, first };
  }

  it('are saved with their draft document, listed newest first and read back unchanged', async () => {
    vi.useFakeTimers({ now: 5_000, toFake: ['Date'] });
    const { b, first } = await saved();
    expect(first).toEqual({ ...page(), updated_at: 5_000 });
    expect((await b.readDoc(DOC_ID)).raw).toBe('<p>Original</p>');
    expect(await b.openVault(VAULT)).toEqual([{ id: 'welcome.md', title: 'Welcome' }]);
    // Reading a page whose document is unchanged keeps its revision, so the next save fits.
    expect(await b.websiteRead(ID)).toEqual(first);
    const second = await b.websiteSave({ ...first, draft_html: '<p>Two</p>', draft_revision: 1 }, 0, VAULT);
    expect(second.draft_revision).toBe(1);
    expect((await b.readDoc(DOC_ID)).raw).toBe('<p>Two</p>');
    vi.setSystemTime(6_000);
    const otherId = 'ffffffff-0000-4000-8000-000000000001';
    const other = await b.websiteSave(
      page({ id: otherId, doc_id: `.quillo/websites/${otherId}.html`, title: 'Other' }),
      null,
    );
    expect(await b.websiteList()).toEqual(
      [other, second].map(({ id, url, title, doc_id, draft_revision, updated_at }) => ({
        id,
        url,
        title,
        doc_id,
        draft_revision,
        updated_at,
      })),
    );
  });

  it('take over a draft document edited elsewhere once, raising the revision and staling pending suggestions', async () => {
    const { b } = await saved({ suggestions: [suggestion('s1', 'pending'), suggestion('s2', 'accepted')] });
    await b.writeDoc(DOC_ID, '<p>Edited</p>');
    const read = await b.websiteRead(ID);
    expect(read).toMatchObject({ draft_html: '<p>Edited</p>', draft_revision: 1 });
    expect(read.suggestions.map((s) => s.status)).toEqual(['stale', 'accepted']);
    expect(await b.websiteRead(ID)).toEqual(read);
    expect((await b.websiteList())[0]!.draft_revision).toBe(1);
    await expect(b.websiteSave({ ...read, draft_revision: 2 }, 0)).rejects.toBe(
      'Website revision conflict; reopen the page',
    );
    expect((await b.websiteSave({ ...read, draft_revision: 2, draft_html: '<p>Three</p>' }, 1)).draft_revision).toBe(2);
  });

  it('keep the stored design when a save brings none, and accept other changes at the same revision', async () => {
    const design = { version: 1 as const, captured_at: 5, assets: [], stylesheets: [{ url: 'a.css', css: 'p{}' }], warnings: [] };
    const { b, first } = await saved({ design });
    const { design: _dropped, ...bare } = first;
    const next = await b.websiteSave({ ...bare, title: 'Renamed', frames: { content: 'frame-1' } }, 0, VAULT);
    expect(next).toMatchObject({ title: 'Renamed', design, draft_revision: 0 });
  });

  it.each([
    ['another vault', (p: WebsitePage) => [p, 0, '/elsewhere'], 'The website folder changed; reopen the page'],
    ['no expected revision for a stored page', (p: WebsitePage) => [p, null], 'Website revision conflict; reopen the page'],
    ['a stale expected revision', (p: WebsitePage) => [{ ...p, draft_revision: 3 }, 2], 'Website revision conflict; reopen the page'],
    ['a snapshot not matching its hash', (p: WebsitePage) => [{ ...p, original_html: '<p>x</p>', draft_revision: 1 }, 0], 'Invalid source hash or oversized website'],
    ['a changed hash', (p: WebsitePage) => [{ ...p, source_hash: 'x', draft_revision: 1 }, 0], 'Invalid source hash or oversized website'],
    ['a changed draft at the same revision', (p: WebsitePage) => [{ ...p, draft_html: '<p>x</p>' }, 0], 'Changed draft requires a newer revision'],
    ['changed targets without a structural change', (p: WebsitePage) => [{ ...p, targets: [] }, 0], 'Website target mapping requires a structural draft change'],
    ['a structural source at the same revision', (p: WebsitePage) => [{ ...p, draft_source_html: '<p/>' }, 0], 'Changed draft requires a newer revision'],
    ['an upper-case id', (p: WebsitePage) => [{ ...p, id: ID.toUpperCase() }, 0], 'Invalid website UUID'],
    ['another document as its draft', (p: WebsitePage) => [{ ...p, doc_id: 'welcome.md' }, 0], 'Invalid website schema or document path'],
  ] as [string, (p: WebsitePage) => Parameters<ReturnType<typeof createStandalone>['websiteSave']>, string][])(
    'refuse a save with %s and change nothing',
    async (_case, args, error) => {
      const { b, first } = await saved();
      await expect(b.websiteSave(...args(first))).rejects.toBe(error);
      expect(await b.websiteRead(ID)).toEqual(first);
      expect((await b.readDoc('welcome.md')).raw).toBe(SAMPLE_DOC_TEXT);
    },
  );

  it('refuse a save over a draft document changed since it was read', async () => {
    const { b, first } = await saved();
    await b.writeDoc(DOC_ID, '<p>Outside</p>');
    await expect(b.websiteSave({ ...first, draft_html: '<p>Mine</p>', draft_revision: 1 }, 0)).rejects.toBe(
      'Website draft conflict; reopen the page',
    );
    const fresh = createStandalone();
    await fresh.writeDoc(DOC_ID, '<p>Already here</p>');
    await expect(fresh.websiteSave(page(), null)).rejects.toBe('Website draft conflict; reopen the page');
    expect((await fresh.websiteSave(page({ draft_html: '<p>Already here</p>' }), null)).draft_html).toBe('<p>Already here</p>');
  });

  it('refuse an expected vault before any vault was opened, and pages that do not exist', async () => {
    const b = createStandalone();
    await expect(b.websiteSave(page(), null, VAULT)).rejects.toBe('The website folder changed; reopen the page');
    await expect(b.websiteRead(ID)).rejects.toBe('Website not found');
    expect(await b.websiteList()).toEqual([]);
  });

  it('fetch no pages, and only the registered asset fixtures', async () => {
    const b = createStandalone();
    await expect(b.websiteFetch('https://example.test/')).rejects.toBe(
      'URL fetching is unavailable in the offline platform. Import an HTML file.',
    );
    await expect(b.websiteAssetFetch('https://example.test/a.css')).rejects.toBe(
      'No offline asset fixture: https://example.test/a.css',
    );
    b.putWebsiteAsset('https://example.test/a.css', { mime_type: 'text/css', data_base64: 'cHt9' });
    expect(await b.websiteAssetFetch('https://example.test/a.css')).toEqual({
      url: 'https://example.test/a.css',
      mime_type: 'text/css',
      data_base64: 'cHt9',
    });
  });
});
