// Documents of the stand-alone back end opened in the application frame.
import type { Page } from 'playwright-core';
import type { StandaloneBackend } from '../src/backend/standalone/standalone';

export type StandalonePage = Window & { __QUILLO_STANDALONE__: StandaloneBackend };

// Opens the sample vault from the first-launch screen, unless a vault is open already.
export async function openSampleVault(page: Page): Promise<void> {
  const create = page.getByRole('button', { name: 'Create your vault in ~/Quillo' });
  if ((await create.count()) === 0) return;
  await create.click();
  await page.locator('[data-document] .ProseMirror').waitFor();
}

// A word of the text to find it by: the longest run of letters and digits.
function searchWord(raw: string): string {
  return (raw.match(/[A-Za-z0-9]+/g) ?? []).reduce((longest, word) => (word.length > longest.length ? word : longest), '');
}

// Puts the document (and any stored images) into the vault and opens it through the
// palette's search.
export async function showDocument(page: Page, id: string, raw: string, assets: [string, number[]][] = []): Promise<void> {
  await openSampleVault(page);
  await page.evaluate(
    async ({ id, raw, assets }) => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      for (const [path, bytes] of assets) b.putAsset(path, bytes);
      await b.writeDoc(id, raw);
    },
    { id, raw, assets },
  );
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox').fill(searchWord(raw));
  await page.locator(`[role="option"][data-id="open:${id}"]`).click();
  await page.locator(`[data-document="${id}"] .ProseMirror`).waitFor();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
}

export async function diskText(page: Page, id: string): Promise<string> {
  return page.evaluate(async (id) => (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.readDoc(id)).raw, id);
}
