import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pdfBytes } from '../testing/pdf';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { CanvasStore } from './CanvasStore';
import { SELECTION_NOT_SAVED } from './requestStore';
import type { Extraction } from './extract';
import { DOCUMENT_CONTEXT } from './naming';
import { PDF_TEXTS } from './pdfReader';
import { DOCUMENT_CLOSED, REFERENCE_UNREADABLE, type AttachFile, type ReferenceOptions } from './referenceStore';

const VAULT = '/home/ada/Notes';
const DOC = 'notes.md';

let t: ScriptedBackend;
// The vault open now, for stores told to check it.
let openVault: string | null = VAULT;

beforeEach(async () => {
  t = scriptedBackend();
  await t.standalone.openVault(VAULT);
  await t.standalone.writeDoc(DOC, '# Notes\n');
});

const file = (name: string, content: string | Uint8Array, type = ''): AttachFile => {
  const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
  return { name, type, size: bytes.length, arrayBuffer: async () => bytes.slice().buffer };
};

async function canvas(options: ReferenceOptions = {}): Promise<{ store: CanvasStore; frame: string }> {
  const store = new CanvasStore(t.backend, DOC, VAULT, options);
  await store.load();
  const frame = (await store.create('')).id;
  return { store, frame };
}

// An extractor whose answers the test gives, one call at a time.
function heldExtractor() {
  const calls: { mime: string; answer(result: Extraction): void }[] = [];
  const extract = (_bytes: Uint8Array, mime: string) =>
    new Promise<Extraction>((resolve) => calls.push({ mime, answer: resolve }));
  return { extract, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('attaching', () => {
  it('stores a text file with its text, and quotes it from memory', async () => {
    const { store, frame } = await canvas();
    const ref = await store.references.attach(frame, file('notes.txt', '  The findings.\n'));
    expect(ref).toMatchObject({ name: 'notes.txt', mime: 'text/plain', kind: 'text', text_chars: 13 });
    expect(ref?.extraction).toEqual({ status: 'complete', original_chars: 13 });
    expect(t.standalone.refText(ref!.path)).toBe('The findings.');
    expect(store.references.refsOf(frame)).toEqual([ref]);
    expect(store.references.pendingOf(frame)).toEqual([]);
    const block = await store.references.referenceBlockOf(store.referencesFor(frame));
    expect(block).toContain('---\nThe findings.\n---');
    expect(t.callsOf('readReferenceText')).toEqual([]);
  });

  it('refuses a thirteenth file and stores nothing for a refused one', async () => {
    const { store, frame } = await canvas();
    for (let i = 0; i < 12; i++) await store.references.attach(frame, file(`f${i}.md`, `# ${i}`));
    expect(store.references.heldBy(frame)).toBe(12);
    await store.references.attach(frame, file('more.md', '# more'));
    await store.references.attach(DOCUMENT_CONTEXT, file('photo.heic', 'x'));
    expect(t.callsOf('addReference')).toHaveLength(12);
    expect(store.references.pendingOf(frame)).toMatchObject([
      { name: 'more.md', status: 'failed', error: 'a frame holds at most 12 references', retryable: false, textless: false },
    ]);
    expect(store.references.pendingOf(DOCUMENT_CONTEXT)).toMatchObject([{ status: 'failed', error: 'Quillo cannot read .heic files' }]);
  });

  it('sends the unreadable report when a file is attached anyway', async () => {
    const scanned: Extraction = { ok: false, reason: PDF_TEXTS.noText, retryable: false };
    const { store, frame } = await canvas({ extract: async () => scanned });
    expect(await store.references.attach(frame, file('scan.pdf', pdfBytes([{ image: true }])))).toBeNull();
    const [failed] = store.references.pendingOf(frame);
    expect(failed).toMatchObject({ status: 'failed', error: PDF_TEXTS.noText, retryable: false, textless: true });
    const ref = await store.references.attachAnyway(frame, failed!.id);
    const [, , mime, , text, vault, report] = t.argsOf('addReference')[0]!;
    expect({ mime, text, vault, report }).toEqual({
      mime: 'application/pdf',
      text: null,
      vault: VAULT,
      report: { status: 'unreadable', reason: PDF_TEXTS.noText },
    });
    expect(ref).toMatchObject({ text_chars: 0, extraction: { status: 'unreadable' } });
    expect(store.references.pendingOf(frame)).toEqual([]);
    // Nothing to quote; the reference says it has no text.
    expect(await store.references.referenceBlockOf([ref!])).toContain('No text could be read out of this file.');
  });

  it('offers no way round a file that is no UTF-8 text', async () => {
    const { store, frame } = await canvas();
    expect(await store.references.attach(frame, file('latin.txt', Uint8Array.of(0x47, 0x72, 0xfc, 0xdf)))).toBeNull();
    const [failed] = store.references.pendingOf(frame);
    expect(failed).toMatchObject({ status: 'failed', error: 'this file is not UTF-8 text', retryable: false, textless: true });
    expect(await store.references.retryAttach(frame, failed!.id)).toBeNull();
    // The reference store refuses such bytes as text, so they stay unstored.
    expect(await store.references.attachAnyway(frame, failed!.id)).toBeNull();
    expect(store.references.pendingOf(frame)).toMatchObject([
      { status: 'failed', error: 'the file does not match the type it was attached as', textless: true },
    ]);
    expect(store.references.refsOf(frame)).toEqual([]);
  });

  it('tries the extraction again, and keeps a failed upload beside the stored references', async () => {
    const held = heldExtractor();
    const { store, frame } = await canvas({ extract: held.extract });
    const first = store.references.attach(frame, file('a.md', '# A'));
    await flush();
    held.calls[0]!.answer({ ok: true, text: 'A', report: { status: 'complete', original_chars: 1 } });
    const stored = await first;

    const second = store.references.attach(frame, file('b.pdf', '%PDF-1.4'));
    await flush();
    expect(store.references.pendingOf(frame)).toMatchObject([{ status: 'extracting' }]);
    held.calls[1]!.answer({ ok: false, reason: 'this PDF took too long to read', retryable: true });
    await second;
    const [pending] = store.references.pendingOf(frame);
    expect(pending).toMatchObject({ status: 'failed', retryable: true, textless: true });

    const retried = store.references.retryAttach(frame, pending!.id);
    await flush();
    expect(held.calls[2]!.mime).toBe('application/pdf');
    held.calls[2]!.answer({ ok: true, text: 'Pages', report: { status: 'complete', original_chars: 5, pages_read: 1 } });
    t.queue('addReference', { fail: 'the vault is full' });
    expect(await retried).toBeNull();
    expect(store.references.pendingOf(frame)).toMatchObject([{ status: 'failed', error: 'the vault is full', retryable: true }]);
    expect(store.references.refsOf(frame)).toEqual([stored]);

    store.references.dismissPending(frame, pending!.id);
    expect(store.references.pendingOf(frame)).toEqual([]);
    expect(await store.references.retryAttach(frame, pending!.id)).toBeNull();
  });

  it('reads a file again when Retry follows a failed reading', async () => {
    const { store, frame } = await canvas();
    let reads = 0;
    const flaky: AttachFile = {
      ...file('notes.md', '# Notes'),
      arrayBuffer: async () => {
        if (++reads === 1) throw new DOMException('gone', 'NotReadableError');
        return new TextEncoder().encode('# Notes').buffer;
      },
    };
    expect(await store.references.attach(frame, flaky)).toBeNull();
    const [failed] = store.references.pendingOf(frame);
    expect(failed).toMatchObject({ status: 'failed', error: 'that file could not be read from disk', retryable: true });
    expect(await store.references.attachAnyway(frame, failed!.id)).toBeNull();
    const ref = await store.references.retryAttach(frame, failed!.id);
    expect(ref).toMatchObject({ name: 'notes.md', text_chars: 7 });
    expect(store.references.pendingOf(frame)).toEqual([]);
  });

  it.each([
    ['the store is disposed', (store: CanvasStore) => void store.dispose()],
    ['another vault is opened', () => void (openVault = '/home/ada/Other')],
  ])('fails an upload when %s meanwhile', async (_name, close) => {
    openVault = VAULT;
    const held = heldExtractor();
    const { store, frame } = await canvas({ extract: held.extract, openVault: () => openVault });
    const attaching = store.references.attach(frame, file('a.txt', 'text'));
    await flush();
    close(store);
    held.calls[0]!.answer({ ok: true, text: 'text', report: { status: 'complete', original_chars: 4 } });
    expect(await attaching).toBeNull();
    expect(store.references.pendingOf(frame)).toMatchObject([{ status: 'failed', error: DOCUMENT_CLOSED }]);
    expect(t.callsOf('addReference')).toEqual([]);
  });
});

describe('detaching and source selection', () => {
  it('is refused while a request that may use the reference runs', async () => {
    const { store, frame } = await canvas();
    const own = (await store.references.attach(frame, file('own.txt', 'own')))!;
    const shared = (await store.references.attach(DOCUMENT_CONTEXT, file('shared.txt', 'shared')))!;
    const other = (await store.create('')).id;

    const kept = (await store.references.attach(frame, file('kept.txt', 'kept')))!;
    t.standalone.scriptAgent({});
    const run = async (id: string, check: () => Promise<void>) => {
      const sending = store.sendTo(id, '', 'Take your time');
      await vi.waitFor(() => expect(t.callsOf('agentPrompt').length).toBeGreaterThan(0));
      t.calls.splice(0);
      await check();
      await store.sessionFor(id).cancel();
      await sending;
    };
    // Another frame's request may use the shared references only.
    await run(other, async () => {
      expect(await store.references.detach(frame, own.path)).toBe(true);
      expect(await store.references.detach(DOCUMENT_CONTEXT, shared.path)).toBe(false);
    });
    await run(frame, async () => {
      expect(await store.references.detach(frame, kept.path)).toBe(false);
      expect(await store.references.detach(DOCUMENT_CONTEXT, shared.path)).toBe(false);
    });
    expect(await store.references.detach(frame, kept.path)).toBe(true);
    t.queue('removeReference', { fail: 'busy' });
    expect(await store.references.detach(DOCUMENT_CONTEXT, shared.path)).toBe(false);
    expect(await store.references.detach(DOCUMENT_CONTEXT, shared.path)).toBe(true);
    expect(store.references.refsOf(frame)).toEqual([]);
    expect(store.references.refsOf(DOCUMENT_CONTEXT)).toEqual([]);
  });

  it('keeps existing shared references once each, and restores the choice when it cannot be saved', async () => {
    const { store, frame } = await canvas();
    const a = (await store.references.attach(DOCUMENT_CONTEXT, file('a.txt', 'a')))!;
    const b = (await store.references.attach(DOCUMENT_CONTEXT, file('b.txt', 'b')))!;
    expect(store.documentReferencesFor(frame)).toEqual([a, b]);

    expect(await store.setDocumentReferences(frame, [b.path, 'gone', b.path])).toBe(true);
    expect(store.get(frame)?.documentReferencePaths).toEqual([b.path]);
    expect(store.referencesFor(frame)).toEqual([b]);

    t.queue('stateWrite', { fail: 'disk full' });
    expect(await store.setDocumentReferences(frame, null)).toBe(false);
    expect(store.get(frame)?.documentReferencePaths).toEqual([b.path]);
    expect(store.contextErrors[frame]).toBe(SELECTION_NOT_SAVED);

    expect(await store.setDocumentReferences(frame, null)).toBe(true);
    expect(store.get(frame)).not.toHaveProperty('documentReferencePaths');
    expect(store.contextErrors[frame]).toBeUndefined();
  });
});

describe('excerpts', () => {
  it('reads missing excerpts once, and fails the block when one cannot be read', async () => {
    const { store, frame } = await canvas();
    const ref = (await store.references.attach(frame, file('long.txt', 'x'.repeat(3000))))!;
    const fresh = new CanvasStore(t.backend, DOC, VAULT);
    await fresh.load();
    await fresh.references.loadRefs(frame);
    t.queue('readReferenceText', { fail: 'gone' });
    await expect(fresh.references.referenceBlockOf([ref])).rejects.toThrow(REFERENCE_UNREADABLE);
    const block = await fresh.references.referenceBlockOf([ref]);
    expect(block).toContain(`---\n${'x'.repeat(2500)}\n---\n    (continues — call read_reference with "offset": 2500 for the rest)`);
    await fresh.references.referenceBlockOf([ref]);
    expect(t.argsOf('readReferenceText')).toEqual([
      [ref.path, 0, 2500, VAULT],
      [ref.path, 0, 2500, VAULT],
    ]);
  });
});
