import { beforeEach, describe, expect, it } from 'vitest';
import type { WebsitePage } from '../backend/types';
import { bytesToBase64 } from '../backend/base64';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { pageHtml, pageInput as input, storedPage as storedPageIn } from '../testing/websitePages';
import { normalizeDraft } from './draft';
import { ASSETS_BUSY, ASSETS_STILL_MISSING, ASSETS_TOO_BIG } from './pageCapture';
import { WebsiteStore } from './store';

const VAULT = '~/Quillo';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4];
const PNG_FIXTURE = { mime_type: 'image/png', data_base64: bytesToBase64(new Uint8Array(PNG)) };
const PNG_DATA_URL = `data:image/png;base64,${PNG_FIXTURE.data_base64}`;

let t: ScriptedBackend;
let vault: string | null;

function newStore(): WebsiteStore {
  return new WebsiteStore({ backend: t.backend, vaultPath: () => vault });
}

const storedPage = (html: string) => storedPageIn(t, VAULT, html);

beforeEach(async () => {
  t = scriptedBackend();
  vault = VAULT;
  await t.backend.openVault(VAULT);
});

describe('PageCapture assets', () => {
  const IMG = 'https://site.example/a.png';

  async function openWithDesign(store: WebsiteStore, extra: { url: string; data_url: string }[]): Promise<WebsitePage> {
    t.standalone.putWebsiteAsset(IMG, PNG_FIXTURE);
    const page = await store.capture.importPage(input(pageHtml(`<h1>Shop</h1><img src="${IMG}">`)));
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
    await store.capture.captureAssets(async () => undefined);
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
    const first = store.capture.captureAssets(() => held);
    await until(() => store.capture.state.applyingAssets);
    await expect(store.capture.captureAssets(async () => undefined)).rejects.toThrow(ASSETS_BUSY);
    release();
    // 129 assets: the new capture's one beside the 128 kept.
    await expect(first).rejects.toThrow(ASSETS_TOO_BIG);
    expect(store.page!.design).toBe(previous);
    expect(store.capture.state.applyingAssets).toBe(false);
  });

  it('repairs once per page and source in a workspace', async () => {
    const page = await storedPage(pageHtml(`<h1>Shop</h1><img src="${IMG}">`));
    const store = newStore();
    await store.open(page.id);
    await store.capture.repairAssetsIfNeeded(async () => undefined);
    expect(store.capture.state.repairError).toBe(ASSETS_STILL_MISSING);
    const fetches = t.callsOf('websiteAssetFetch').length;
    expect(fetches).toBeGreaterThan(0);
    await store.capture.repairAssetsIfNeeded(async () => undefined);
    expect(t.callsOf('websiteAssetFetch').length).toBe(fetches);

    t.standalone.putWebsiteAsset(IMG, PNG_FIXTURE);
    const another = newStore();
    await another.open(page.id);
    await another.capture.repairAssetsIfNeeded(async () => undefined);
    expect(another.capture.state.repairError).toBeNull();
    expect(another.page!.design!.assets.map((a) => a.url)).toEqual([IMG]);
  });
});

describe('PageCapture new pages', () => {
  it('saves a captured page whose draft is what the editor writes', async () => {
    const store = newStore();
    const page = await store.capture.importPage(input(pageHtml('<h1>Shop &amp; more</h1><p>Hello <b>you</b></p>')));
    expect(page.draft_html).toBe(normalizeDraft(page.doc_id, page.draft_html));
    expect(page.draft_html).toContain('data-website-target');
    expect(store.session!.buffer).toBe(page.draft_html);
    expect(page.design?.version).toBe(1);
    // The editor's text changes nothing, so opening saved nothing more.
    expect(store.page!.draft_revision).toBe(0);
  });
});
