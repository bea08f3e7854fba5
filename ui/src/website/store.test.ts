import { beforeEach, describe, expect, it } from 'vitest';
import type { WebsitePage } from '../backend/types';
import { bytesToBase64 } from '../backend/base64';
import { randomUuid } from '../lib/crypto';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { LOCAL_IMPORT_ORIGIN } from './capture';
import { editTarget, newPageRecord } from './model';
import {
  ASSETS_BUSY,
  ASSETS_STILL_MISSING,
  ASSETS_TOO_BIG,
  normalizeDraft,
  STATUS_RECOVERED,
  STATUS_SAVED,
  STRUCTURE_STALE,
  WebsiteStore,
  WORKSPACE_CHANGED,
} from './store';

const VAULT = '~/Quillo';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4];
const PNG_FIXTURE = { mime_type: 'image/png', data_base64: bytesToBase64(new Uint8Array(PNG)) };
const PNG_DATA_URL = `data:image/png;base64,${PNG_FIXTURE.data_base64}`;

let t: ScriptedBackend;
let vault: string | null;

function newStore(): WebsiteStore {
  return new WebsiteStore({ backend: t.backend, vaultPath: () => vault });
}

const pageHtml = (body: string) => `<html><head><title>Shop</title></head><body><main>${body}</main></body></html>`;
const input = (html: string, name = 'shop.html') => ({ url: LOCAL_IMPORT_ORIGIN + name, html, fetched_at: 1 });

// A page stored without going through a store (so without a design).
async function storedPage(html: string): Promise<WebsitePage> {
  const page = await newPageRecord(input(html), randomUuid());
  return t.standalone.websiteSave({ ...page, draft_html: normalizeDraft(page.doc_id, page.draft_html) }, null, VAULT);
}

// Types into the open page's draft: the first heading's text replaced.
function typeHeading(store: WebsiteStore, text: string): void {
  const session = store.session!;
  session.edit(session.buffer.replace(/(<h1[^>]*>)[^<]*/, `$1${text}`));
}

beforeEach(async () => {
  t = scriptedBackend();
  vault = VAULT;
  await t.backend.openVault(VAULT);
});

describe('WebsiteStore saving', () => {
  it('saves a new page, skips a save with nothing changed, and saves typing with the next revision', async () => {
    const store = newStore();
    const page = await store.createPage();
    expect(store.state).toMatchObject({ persistedRevision: 0, status: STATUS_SAVED, saveError: null });
    expect(store.state.inventory.map((s) => s.id)).toEqual([page.id]);
    expect((await t.standalone.websiteRead(page.id)).title).toBe('Untitled page');
    const before = t.calls.length;
    await store.save();
    expect(t.calls.slice(before).filter((c) => c.op === 'websiteSave' || c.op === 'writeDoc')).toEqual([]);

    typeHeading(store, 'Spring sale');
    await store.save();
    const stored = await t.standalone.websiteRead(page.id);
    expect(stored.draft_revision).toBe(1);
    expect(stored.draft_html).toContain('Spring sale');
    expect(await t.disk(page.doc_id)).toBe(stored.draft_html);
    expect(store.state).toMatchObject({ persistedRevision: 1, status: STATUS_SAVED });
    expect(store.savedLocally).toBe(true);
  });

  it('shows a refused save as the back end says and keeps the saved revision', async () => {
    const store = newStore();
    const page = await store.createPage();
    // Saved elsewhere meanwhile.
    await t.standalone.websiteSave({ ...(await t.standalone.websiteRead(page.id)), draft_revision: 1 }, 0, VAULT);
    typeHeading(store, 'Mine');
    await expect(store.save()).rejects.toThrow('Website revision conflict; reopen the page');
    expect(store.state).toMatchObject({
      persistedRevision: 0,
      saveError: 'Website revision conflict; reopen the page',
      status: 'Save failed',
    });
    expect(store.page!.draft_html).toContain('Mine');
  });

  it('runs saves in call order while the first is held', async () => {
    const store = newStore();
    await store.createPage();
    const saves = t.defer('websiteSave');
    typeHeading(store, 'One');
    const first = store.save();
    const second = store.save(true);
    await until(() => saves.calls.length === 1);
    for (let i = 0; i < 100; i++) await Promise.resolve();
    expect(saves.calls).toHaveLength(1);
    expect(saves.calls[0]!.args[1]).toBe(0);
    saves.calls[0]!.pass();
    await first;
    await until(() => saves.calls.length === 2);
    expect(saves.calls[1]!.args[1]).toBe(1);
    saves.calls[1]!.pass();
    await second;
    expect(store.state.saving).toBe(false);
  });

  it('refuses every step once the vault was switched', async () => {
    const store = newStore();
    const page = await store.createPage();
    vault = '~/Other';
    const steps: [string, () => Promise<unknown>][] = [
      ['refresh', () => store.refresh()],
      ['open', () => store.open(page.id)],
      ['save', () => store.save(true)],
      ['commitStructure', () => store.commitStructure(page)],
      ['createPage', () => store.createPage()],
      ['captureAssets', () => store.captureAssets(async () => undefined)],
    ];
    for (const [, step] of steps) await expect(step()).rejects.toThrow(WORKSPACE_CHANGED);
    expect(t.callsOf('websiteSave').length).toBe(1);
  });
});

describe('WebsiteStore switching pages', () => {
  it('saves the open page before opening another', async () => {
    const store = newStore();
    const first = await store.createPage();
    const second = await storedPage(pageHtml('<h1>Other</h1>'));
    typeHeading(store, 'Unsaved words');
    await store.open(second.id);
    expect((await t.standalone.websiteRead(first.id)).draft_html).toContain('Unsaved words');
    expect(store.page!.id).toBe(second.id);
    expect(store.session!.id).toBe(second.doc_id);
  });

  it('keeps the open page when its save fails, closing the new session', async () => {
    const store = newStore();
    const first = await store.createPage();
    const firstSession = store.session!;
    const second = await storedPage(pageHtml('<h1>Other</h1>'));
    typeHeading(store, 'Unsaved words');
    t.failing.websiteSave = 'Website record too large';
    await expect(store.open(second.id)).rejects.toThrow('Website record too large');
    expect(store.page!.id).toBe(first.id);
    expect(store.session).toBe(firstSession);
    expect(firstSession.disposed).toBe(false);
    expect(store.state.saveError).toBe('Website record too large');
  });
});

describe('WebsiteStore recovered text', () => {
  // The vault's recovered journal entries, as the vault store keeps them.
  function recovery(entries: Record<string, string>) {
    const listeners = new Set<() => void>();
    return {
      entries,
      recoveredFor: (id: string) => (id in entries ? { buffer: entries[id]! } : undefined),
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
      expect(store.recovered, name).toBe(offered);
      expect(page.doc_id in entries.entries, name).toBe(offered !== null);
      store.dispose();
    }

    const entries = recovery({ [page.doc_id]: typed });
    const store = new WebsiteStore({ backend: t.backend, vaultPath: () => vault, recovery: entries });
    await store.open(page.id);
    store.restoreRecovered();
    await store.save();
    expect(store.recovered).toBeNull();
    expect(entries.entries).toEqual({});
    const stored = await t.standalone.websiteRead(page.id);
    expect(stored.draft_html).toContain('Fresh rolls');
    expect(stored.draft_revision).toBe(page.draft_revision + 1);
  });
});

describe('WebsiteStore structure commits', () => {
  // The open page with its heading moved into a structural copy, one revision ahead.
  function nextOf(page: WebsitePage): WebsitePage {
    const edited = editTarget(page, page.targets[0]!.id, 'Restructured');
    return { ...edited, draft_source_html: page.original_html.replace('<section>', '<section class="x">') };
  }

  it('takes a save that failed after writing as done when the stored page reads back equal', async () => {
    const store = newStore();
    await store.createPage();
    const oldSession = store.session!;
    const saves = t.defer('websiteSave');
    const commit = store.commitStructure(nextOf(store.page!));
    await until(() => saves.calls.length === 1);
    const [page, revision, expected] = saves.calls[0]!.args;
    await t.standalone.websiteSave(page, revision, expected);
    saves.calls[0]!.reject('disk full');
    saves.stop();
    await commit;
    expect(store.state).toMatchObject({ status: STATUS_RECOVERED, persistedRevision: 1, saveError: null });
    expect(oldSession.disposed).toBe(true);
    expect(store.session!.buffer).toBe(store.page!.draft_html);
    expect(store.page!.draft_html).toContain('Restructured');
  });

  it('passes the failure on when the stored page differs, and refuses a page not one revision ahead', async () => {
    const store = newStore();
    await store.createPage();
    const session = store.session!;
    t.queue('websiteSave', { fail: 'disk full' });
    await expect(store.commitStructure(nextOf(store.page!))).rejects.toBe('disk full');
    expect(store.state).toMatchObject({ saveError: 'disk full', persistedRevision: 0, replacing: false });
    expect(store.session).toBe(session);

    const skipping = { ...nextOf(store.page!), draft_revision: store.page!.draft_revision + 2 };
    await expect(store.commitStructure(skipping)).rejects.toThrow(STRUCTURE_STALE);
  });
});

describe('WebsiteStore assets', () => {
  const IMG = 'https://site.example/a.png';

  async function openWithDesign(store: WebsiteStore, extra: { url: string; data_url: string }[]): Promise<WebsitePage> {
    t.standalone.putWebsiteAsset(IMG, PNG_FIXTURE);
    const page = await store.importPage(input(pageHtml(`<h1>Shop</h1><img src="${IMG}">`)));
    const stored = await t.standalone.websiteRead(page.id);
    const design = { ...stored.design!, assets: [...stored.design!.assets, ...extra.map((a) => ({ ...a, mime_type: 'image/png' }))] };
    await t.standalone.websiteSave({ ...stored, design }, stored.draft_revision, VAULT);
    await store.open(page.id);
    return store.page!;
  }

  it('keeps the old assets the new capture lacks, when they are proper', async () => {
    const store = newStore();
    await openWithDesign(store, [
      { url: 'https://site.example/old.png', data_url: PNG_DATA_URL },
      { url: 'https://site.example/broken.png', data_url: 'data:image/png;base64,AAAA' },
    ]);
    await store.captureAssets(async () => undefined);
    const urls = store.page!.design!.assets.map((a) => a.url);
    expect(urls).toEqual([IMG, 'https://site.example/old.png']);
    expect((await t.standalone.websiteRead(store.page!.id)).design!.assets.map((a) => a.url)).toEqual(urls);
  });

  it('refuses a second apply while one runs, and keeps the previous preview over the limits', async () => {
    const store = newStore();
    const many = Array.from({ length: 128 }, (_, i) => ({ url: `https://site.example/old-${i}.png`, data_url: PNG_DATA_URL }));
    const page = await openWithDesign(store, many);
    const previous = page.design;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const first = store.captureAssets(() => held);
    await until(() => store.state.applyingAssets);
    await expect(store.captureAssets(async () => undefined)).rejects.toThrow(ASSETS_BUSY);
    release();
    // 129 assets: the new capture's one beside the 128 kept.
    await expect(first).rejects.toThrow(ASSETS_TOO_BIG);
    expect(store.page!.design).toBe(previous);
    expect(store.state.applyingAssets).toBe(false);
  });

  it('repairs once per page and source in a workspace', async () => {
    const page = await storedPage(pageHtml(`<h1>Shop</h1><img src="${IMG}">`));
    const store = newStore();
    await store.open(page.id);
    await store.repairAssetsIfNeeded(async () => undefined);
    expect(store.state.repairError).toBe(ASSETS_STILL_MISSING);
    const fetches = t.callsOf('websiteAssetFetch').length;
    expect(fetches).toBeGreaterThan(0);
    await store.repairAssetsIfNeeded(async () => undefined);
    expect(t.callsOf('websiteAssetFetch').length).toBe(fetches);

    t.standalone.putWebsiteAsset(IMG, PNG_FIXTURE);
    const another = newStore();
    await another.open(page.id);
    await another.repairAssetsIfNeeded(async () => undefined);
    expect(another.state.repairError).toBeNull();
    expect(another.page!.design!.assets.map((a) => a.url)).toEqual([IMG]);
  });
});

describe('WebsiteStore capture', () => {
  it('saves a captured page whose draft is what the editor writes', async () => {
    const store = newStore();
    const page = await store.importPage(input(pageHtml('<h1>Shop &amp; more</h1><p>Hello <b>you</b></p>')));
    expect(page.draft_html).toBe(normalizeDraft(page.doc_id, page.draft_html));
    expect(page.draft_html).toContain('data-website-target');
    expect(store.session!.buffer).toBe(page.draft_html);
    expect(page.design?.version).toBe(1);
    // The editor's text changes nothing, so opening saved nothing more.
    expect(store.page!.draft_revision).toBe(0);
  });
});
