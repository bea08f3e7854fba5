import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScriptedBackend } from '../testing/scriptedBackend';
import { canvasHelpers, canvasVault, VAULT, DOC } from '../testing/canvas';
import { CanvasRegistry } from './CanvasRegistry';
import { CHOOSE_OWNER } from './layoutStore';
import { canvasKey, legacySlug } from './naming';
import { CANVAS_EXISTS } from './legacyRecovery';

const UUID_1 = '0a1b2c3d-0000-4000-8000-000000000001';

let t: ScriptedBackend;

beforeEach(async () => {
  t = await canvasVault();
});

const { storeOf, loaded, layoutKeyOf, saved, savedLayout, writes, putLayout } = canvasHelpers(() => t);

describe('an older canvas', () => {
  const legacy = legacySlug(DOC);
  const older = { v: 1, next: 2, selected: 'frame-1', frames: [{ n: 1, title: 'Old', conversationId: UUID_1 }] };

  beforeEach(async () => {
    await t.standalone.stateWrite(`canvas/${legacy}/layout`, JSON.stringify(older));
    await t.standalone.stateWrite(`canvas/${legacy}/frame-1-chat`, '[{"role":"agent","text":"earlier","at":3}]');
  });

  it('is claimed and adopted under the canvas key with its owner and storage slug', async () => {
    const store = await loaded();
    expect(store.recovery.legacyOwnershipRequired).toBe(true);
    expect(store.frames).toEqual([]);
    await expect(store.create('x')).rejects.toThrow(CHOOSE_OWNER);
    expect(writes()).toEqual([]);

    expect(await store.recovery.claimLegacyCanvas()).toBe(true);
    expect(t.argsOf('claimCanvasOwnership')).toEqual([
      [legacy, DOC],
      [legacy, DOC],
    ]);
    expect(await savedLayout()).toEqual({ ...older, documentId: DOC, storageSlug: legacy });
    expect(store.recovery.state).toEqual({ legacyOwnershipRequired: false, recovering: false, recoveryError: null });
    expect(store.slug).toBe(legacy);
    expect(store.get('frame-1')).toMatchObject({
      title: 'Old',
      docId: `.quillo/canvas/${legacy}/frame-1.md`,
      chat: [{ role: 'agent', text: 'earlier', at: 3 }],
    });
    expect((await store.create('new')).docId).toBe(`.quillo/canvas/${legacy}/frame-2.md`);
    expect(saved(`canvas/${legacy}/layout`)).toBe(JSON.stringify(older));
  });

  it('cannot be claimed by a second document of the same legacy slug', async () => {
    await t.standalone.writeDoc('Notes.md', '# Notes too\n');
    expect(await (await loaded()).recovery.claimLegacyCanvas()).toBe(true);
    const other = await loaded('Notes.md');
    expect(other.recovery.legacyOwnershipRequired).toBe(true);
    expect(await other.recovery.claimLegacyCanvas()).toBe(false);
    expect(other.recovery.recoveryError).toBe(
      'This saved canvas has already been assigned to another document. No history was opened.',
    );
    expect(await savedLayout('Notes.md')).toBeNull();
  });

  it('can be left for a separate canvas, unless one was saved meanwhile', async () => {
    const store = await loaded();
    await putLayout({ v: 1, frames: [] });
    expect(await store.recovery.startSeparateCanvas()).toBe(false);
    expect(store.recovery.recoveryError).toBe(CANVAS_EXISTS);
    expect(saved(await layoutKeyOf())).toBe('{"v":1,"frames":[]}');

    await t.standalone.writeDoc('Notes.md', '# Notes too\n');
    const other = await loaded('Notes.md');
    expect(await other.recovery.startSeparateCanvas()).toBe(true);
    expect(saved(await layoutKeyOf('Notes.md'))).toBe('{"v":1,"documentId":"Notes.md","frames":[],"next":1}');
    expect(other.recovery.state).toMatchObject({ legacyOwnershipRequired: false, recoveryError: null });
    expect(other.frames).toEqual([]);
    expect(other.slug).toBe(await canvasKey('Notes.md'));
    expect((await other.create('')).n).toBe(1);
    expect(saved(`canvas/${legacy}/layout`)).toBe(JSON.stringify(older));
  });
});

describe('the registry', () => {
  it('keeps one store per document, is busy while one works, and lets them all go', async () => {
    let active: string | null = DOC;
    const registry = new CanvasRegistry({ backend: t.backend, vaultPath: () => VAULT, activeDocument: () => active });
    const store = registry.storeOf(DOC);
    expect(registry.storeOf(DOC)).toBe(store);
    await store.load();
    const told: boolean[] = [];
    registry.subscribe((state) => told.push(state.busy));

    const docWrites = t.defer('writeDoc');
    const creating = store.create('x');
    expect(registry.running()).toBe(true);
    await vi.waitFor(() => expect(docWrites.calls).toHaveLength(1));
    docWrites.calls[0]!.pass();
    await creating;
    expect(registry.running()).toBe(false);
    expect(told).toEqual([true, false]);
    expect(registry.frameCount()).toBe(1);
    active = 'other.md';
    expect(registry.frameCount()).toBe(0);

    // A canvas asked for but never opened is not read to be flushed.
    registry.storeOf('other.md');
    const reads = t.callsOf('stateRead').length;
    await registry.flushLayouts();
    expect(t.callsOf('stateRead')).toHaveLength(reads);
    await registry.disposeAll();
    expect(store.disposed).toBe(true);
    expect(registry.storeOf(DOC)).not.toBe(store);
  });
});
