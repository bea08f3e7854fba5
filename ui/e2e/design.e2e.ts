// The website workspace's design view on the stand-alone back end: checkpoints while
// typing in the frame, automatic saves, refused messages, pasting, the frame's keys and
// the original view.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { FrameLocator, Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { enterWebsite, stateText, storedPages, workspace } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

const SHOP =
  '<html><head><title>Corner Shop</title><style>h1{color:#333}</style></head>' +
  '<body><h1>Fresh bread</h1><p>Every morning.</p><p>Open <b>daily</b>.</p></body></html>';

const design = (page: Page): FrameLocator => page.frameLocator('iframe[title="Editable website design"]');

// Imports the shop page; it opens in the design view.
async function importShop(page: Page): Promise<void> {
  await enterWebsite(page);
  await workspace(page)
    .getByLabel('HTML file')
    .setInputFiles({ name: 'shop.html', mimeType: 'text/html', buffer: Buffer.from(SHOP) });
  await design(page).locator('h1[contenteditable="plaintext-only"]').waitFor();
  await expect.poll(() => stateText(page)).toBe('Saved locally');
  // At actual size the frame is not scaled, so the pointer lands where the tests aim.
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Actual size' }).click();
  await page.keyboard.press('Escape');
}

// The frame's config: its identity.
async function identity(page: Page): Promise<{ token: string; page: string; revision: number }> {
  const text = await design(page).locator('script[type="application/json"]').textContent();
  const { token, page: id, revision } = JSON.parse(text!);
  return { token, page: id, revision };
}

// Counts the workspace's saves by wrapping the stand-alone's websiteSave.
async function countSaves(page: Page): Promise<void> {
  await page.evaluate(() => {
    const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
    const save = b.websiteSave.bind(b);
    const w = window as unknown as { saves: number };
    w.saves = 0;
    b.websiteSave = (...args: Parameters<typeof save>) => {
      w.saves++;
      return save(...args);
    };
  });
}

const saves = (page: Page) => page.evaluate(() => (window as unknown as { saves: number }).saves);
const banner = (page: Page) => workspace(page).locator('.website-banner.is-error');

describe('the design view', () => {
  it('checkpoints typing about every 1.5 s without reloading the frame, and saves about every 2 s', async () => {
    const page = browser.page;
    await importShop(page);
    const before = (await storedPages(page))[0]!;
    const first = await identity(page);
    await design(page).locator('html').evaluate(() => ((window as unknown as { mark: number }).mark = 7));
    await countSaves(page);

    const heading = design(page).locator('h1');
    await heading.click();
    await page.keyboard.press('End');
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    for (let tick = 0; tick < 50; tick++) {
      await page.keyboard.type('a');
      await page.clock.runFor(100);
    }
    const typed = await saves(page);
    await page.clock.resume();

    // Five seconds of typing: three checkpoints and two or three saves.
    const after = await identity(page);
    expect(after.token).toBe(first.token);
    expect(await design(page).locator('html').evaluate(() => (window as unknown as { mark: number }).mark)).toBe(7);
    await expect.poll(async () => (await storedPages(page))[0]!.draft_revision).toBeGreaterThanOrEqual(before.draft_revision + 3);
    expect((await storedPages(page))[0]!.draft_revision).toBeLessThanOrEqual(before.draft_revision + 4);
    expect(typed).toBeGreaterThanOrEqual(2);
    expect(typed).toBeLessThanOrEqual(3);
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html).toContain(`Fresh bread${'a'.repeat(40)}`);
    expect(browser.errors).toEqual([]);
  });
});
