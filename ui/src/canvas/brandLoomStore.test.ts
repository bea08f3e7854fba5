import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { CanvasStore } from './CanvasStore';

const VAULT = '/home/ada/Notes';
const DOC = 'notes.md';

let t: ScriptedBackend;

beforeEach(async () => {
  t = scriptedBackend();
  await t.standalone.openVault(VAULT);
  await t.standalone.writeDoc(DOC, '# Notes\n');
});

async function loadedCanvas(doc = DOC): Promise<CanvasStore> {
  const store = new CanvasStore(t.backend, doc, VAULT);
  await store.load();
  return store;
}

describe('Brand Loom', () => {
  it('reads the preference at load and changes it one call at a time', async () => {
    const store = await loadedCanvas();
    const { brand } = store;
    expect(brand.state).toMatchObject({ brandLoom: null, brandLoomError: null });
    const sets = t.defer('brandLoomSet');
    const first = brand.set(false);
    expect(brand.brandLoomBusy).toBe(true);
    expect(await brand.set(true)).toBe(false);
    sets.stop();
    await vi.waitFor(() => expect(sets.calls).toHaveLength(1));
    sets.calls[0]!.pass();
    expect(await first).toBe(true);
    expect(await brand.set(true)).toBe(false);
    expect(brand.state).toMatchObject({ brandLoomBusy: false, brandLoomError: 'Connect Orvane to enable company context.' });

    t.queue('brandLoomRead', { fail: 'Saved Brand Loom preference is unreadable.' });
    await t.standalone.writeDoc('other.md', '# Other\n');
    expect((await loadedCanvas('other.md')).brand.brandLoomError).toBe('Saved Brand Loom preference is unreadable.');
  });
});
