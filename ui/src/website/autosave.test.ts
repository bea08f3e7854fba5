import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { AutoSave } from './autosave';
import { WebsiteStore } from './store';

const VAULT = '~/Quillo';
let t: ScriptedBackend;

// A new page open in a store whose automatic saves run.
async function openPage(): Promise<{ store: WebsiteStore; autosave: AutoSave }> {
  const store = new WebsiteStore({ backend: t.backend, vaultPath: () => VAULT });
  const autosave = new AutoSave(store, () => undefined);
  await store.capture.createPage();
  expect(store.page).not.toBeNull();
  // Only what comes after opening is looked at.
  t.calls.splice(0);
  return { store, autosave };
}

function type(store: WebsiteStore, text: string): void {
  const session = store.session!;
  session.edit(session.buffer.replace(/(<h1[^>]*>)[^<]*/, `$1${text}`));
}

const saveTimes = (start: number) => t.timesOf('websiteSave', start);

beforeEach(async () => {
  vi.useFakeTimers();
  t = scriptedBackend();
  await t.backend.openVault(VAULT);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('website autosave', () => {
  it('saves 750 ms after a pause, and at most 2 s into continuous changes', async () => {
    const { store, autosave } = await openPage();
    // Long enough after opening that the draft's session writes the first edit at once:
    // the record must follow all the same.
    await vi.advanceTimersByTimeAsync(2500);
    let start = Date.now();
    type(store, 'Pause');
    await vi.advanceTimersByTimeAsync(749);
    expect(saveTimes(start)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saveTimes(start)).toEqual([750]);
    expect((await t.standalone.websiteRead(store.page!.id)).draft_html).toContain('Pause');

    t.calls.splice(0);
    start = Date.now();
    for (let i = 1; i <= 12; i++) {
      type(store, `Typing ${i}`);
      await vi.advanceTimersByTimeAsync(250);
    }
    const times = saveTimes(start);
    expect(times[0]).toBe(2000);
    expect(times.length).toBeGreaterThanOrEqual(1);
    autosave.dispose();
    store.dispose();
  });

  it('does not retry a failed save of the same page, revision and buffer, but does after a change', async () => {
    const { store, autosave } = await openPage();
    t.failing.websiteSave = 'Website record too large';
    const start = Date.now();
    type(store, 'Too big');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saveTimes(start)).toEqual([750]);
    expect(store.state.error).toBe('Website record too large');

    t.failing.websiteSave = null;
    type(store, 'Smaller');
    await vi.advanceTimersByTimeAsync(750);
    expect(saveTimes(start)).toEqual([750, 5750]);
    expect(store.state.error).toBeNull();
    expect(store.savedLocally).toBe(true);
    autosave.dispose();
    store.dispose();
  });
});
