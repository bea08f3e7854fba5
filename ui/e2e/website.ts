// The website workspace in the browser tests: entering it, its state text and the page
// records the stand-alone back end keeps.
import { expect } from 'vitest';
import type { FrameLocator, Page } from 'playwright-core';
import type { StandalonePage } from './documents.ts';

export const workspace = (page: Page) => page.getByRole('region', { name: 'Website workspace' });
export const heading = (page: Page) => page.locator('.website-editor .ProseMirror h1');
export const stateText = (page: Page) => page.locator('.website-state').getAttribute('data-state-text');
// The state settles once the design view has rendered the page, which takes a while on a
// busy machine.
export const SETTLE = { timeout: 15_000 };

export async function enterWebsite(page: Page): Promise<void> {
  await page.keyboard.press('Control+,');
  const drawer = page.getByRole('complementary', { name: 'Settings' });
  const toggle = drawer.getByRole('switch', { name: 'Website Editor' });
  await toggle.click();
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
  await drawer.getByRole('button', { name: 'Close settings' }).click();
  await page.mouse.move(200, 2);
  await page.getByRole('button', { name: 'Website', exact: true }).click();
  await workspace(page).waitFor();
}

// The stored page records, newest first, as the stand-alone back end keeps them.
export async function storedPages(page: Page) {
  return page.evaluate(async () => {
    const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
    const list = await b.websiteList();
    return Promise.all(list.map((summary) => b.websiteRead(summary.id)));
  });
}

// Pages open in the design view; these tests edit in the Text view.
export async function textView(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Text' }).click();
  await page.keyboard.press('Escape');
}

export const SHOP =
  '<html><head><title>Corner Shop</title><style>h1{color:#333}</style></head>' +
  '<body><h1>Fresh bread</h1><p>Every morning.</p><p>Open <b>daily</b>.</p></body></html>';

export const design = (page: Page): FrameLocator => page.frameLocator('iframe[title="Editable website design"]');

// Imports the shop page; it opens in the design view.
export async function importShop(page: Page): Promise<void> {
  await enterWebsite(page);
  await workspace(page)
    .getByLabel('HTML file')
    .setInputFiles({ name: 'shop.html', mimeType: 'text/html', buffer: Buffer.from(SHOP) });
  await design(page).locator('h1[contenteditable="plaintext-only"]').waitFor();
  await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
  // At actual size the frame is not scaled, so the pointer lands where the tests aim.
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Actual size' }).click();
  await page.keyboard.press('Escape');
}

// Pauses the page's clock just ahead of its time; on a busy machine that moment may have
// passed before the pause reaches the page, and the pause is tried again.
export async function pauseClock(page: Page): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 100);
      return;
    } catch (error) {
      if (attempt >= 4 || !String(error).includes('to the past')) throw error;
    }
  }
}
