import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { pageHtml, storedPage as storedPageIn } from '../testing/websitePages';
import { WebsiteStore } from './store';

const VAULT = '~/Quillo';

let t: ScriptedBackend;
let vault: string | null;

const storedPage = (html: string) => storedPageIn(t, VAULT, html);

beforeEach(async () => {
  t = scriptedBackend();
  vault = VAULT;
  await t.backend.openVault(VAULT);
});

describe('PageDraft recovered text', () => {
  // The vault's recovered journal entries, as the vault store keeps them, each based on
  // the text `base` names.
  function recovery(entries: Record<string, string>, base: string | null = null) {
    const listeners = new Set<() => void>();
    return {
      entries,
      recoveredFor: (id: string) => (id in entries ? { buffer: entries[id]!, base } : undefined),
      dropRecovered: (id: string) => {
        delete entries[id];
        listeners.forEach((listener) => listener());
      },
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
  }

  it('offers only text the page does not hold, and restores it into the saved draft', async () => {
    const page = await storedPage(pageHtml('<h1>Fresh bread</h1>'));
    const typed = page.draft_html.replace('Fresh bread', 'Fresh rolls');
    for (const [name, journal, offered] of [
      ["the record's own text (a clean quit)", page.draft_html, null],
      ['text typed after the last save (a crash)', typed, typed],
    ] as const) {
      const entries = recovery({ [page.doc_id]: journal });
      const store = new WebsiteStore({ backend: t.backend, vaultPath: () => vault, recovery: entries });
      await store.open(page.id);
      expect(store.draft.recovered, name).toBe(offered);
      expect(page.doc_id in entries.entries, name).toBe(offered !== null);
      store.dispose();
    }

    const entries = recovery({ [page.doc_id]: typed }, (await t.standalone.readDoc(page.doc_id)).hash);
    const store = new WebsiteStore({ backend: t.backend, vaultPath: () => vault, recovery: entries });
    await store.open(page.id);
    store.draft.restoreRecovered();
    await store.save();
    expect(store.draft.recovered).toBeNull();
    expect(entries.entries).toEqual({});
    const stored = await t.standalone.websiteRead(page.id);
    expect(stored.draft_html).toContain('Fresh rolls');
    expect(stored.draft_revision).toBe(page.draft_revision + 1);
  });
});
