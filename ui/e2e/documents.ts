// Documents of the stand-alone back end shown in the editor screen at "#editor=<id>".
import type { Page } from 'playwright-core';
import type { StandaloneBackend } from '../src/backend/standalone/standalone';

export type StandalonePage = Window & { __QUILLO_STANDALONE__: StandaloneBackend };

// Puts the document (and any stored images) into the vault and shows it in the editor.
export async function showDocument(page: Page, id: string, raw: string, assets: [string, number[]][] = []): Promise<void> {
  await page.evaluate(
    async ({ id, raw, assets }) => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      await b.openVault('~/Quillo');
      for (const [path, bytes] of assets) b.putAsset(path, bytes);
      await b.writeDoc(id, raw);
      location.hash = `#editor=${encodeURIComponent(id)}`;
    },
    { id, raw, assets },
  );
  await page.locator(`[data-document="${id}"] .ProseMirror`).waitFor();
}

export async function diskText(page: Page, id: string): Promise<string> {
  return page.evaluate(async (id) => (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.readDoc(id)).raw, id);
}
