// Website sections on the stand-alone back end: a section picked in the design view goes
// to a maximised canvas frame with Alt+→, a scripted agent turn rewrites it there and the
// frame shows the section preview, Alt+← puts it into the page and Ctrl+Z takes it back;
// a section hidden at the Mobile width says so in its preview.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { enterWebsite, SETTLE, stateText, storedPages, workspace } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

const SHOP =
  '<html><head><title>Corner Shop</title><style>@media (max-width: 500px) { .plans { display: none } }</style></head>' +
  '<body><header><p>Corner Shop</p></header><main><div class="plans"><h2>Pricing</h2><p>Simple plans.</p></div></main>' +
  '<footer><p>Open daily.</p></footer></body></html>';

const design = (page: Page) => page.frameLocator('iframe[title="Editable website design"]');
const preview = (page: Page) => page.frameLocator('iframe[title="Section preview"]');
const maximized = (page: Page) => page.getByRole('region', { name: 'Frame 1, maximized' });

// The document id of the page's first canvas frame.
function frameDocOf(page: Page, docId: string): Promise<string> {
  return page.evaluate(async (docId) => {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(docId));
    const key = [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    return `.quillo/canvas/${key}/frame-1.md`;
  }, docId);
}

const readDoc = (page: Page, id: string) =>
  page.evaluate(async (id) => (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.readDoc(id)).raw, id);

// Imports the shop page; it opens in the design view, shown at actual size so the pointer
// lands where the tests aim.
async function importShop(page: Page): Promise<void> {
  await enterWebsite(page);
  await workspace(page)
    .getByLabel('HTML file')
    .setInputFiles({ name: 'shop.html', mimeType: 'text/html', buffer: Buffer.from(SHOP) });
  await design(page).locator('h2[contenteditable]').waitFor();
  await expect.poll(() => stateText(page)).toBe('Saved locally');
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Actual size' }).click();
  await page.keyboard.press('Escape');
}

// Focus out of every field, so the window's keys are the rail's.
const blur = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

describe('website sections', () => {
  it('sends a section to a frame, previews the agent change, returns it and undoes it', async () => {
    const page = browser.page;
    await importShop(page);

    await page.getByRole('button', { name: 'Select section' }).click();
    await page.getByRole('tab', { name: 'Canvas' }).waitFor();
    expect(await page.locator('[data-section-text]').textContent()).toBe('Click a div or section on the page.');
    await design(page).locator('.plans h2').click();
    await expect.poll(() => page.locator('[data-section-text]').textContent()).toBe('div · Pricing');
    const send = page.getByRole('button', { name: 'Send the selected section to a new frame' });
    expect(await send.getAttribute('title')).toBe('Send to canvas (Alt+→)');
    expect(await send.textContent()).toContain('Alt+→');

    await blur(page);
    await page.keyboard.press('Alt+ArrowRight');
    await maximized(page).waitFor();
    const [stored] = await storedPages(page);
    expect(stored!.section_frames).toHaveLength(1);
    const frameDoc = await frameDocOf(page, stored!.doc_id);
    expect(await readDoc(page, frameDoc)).toContain('```html\n<div class="plans"><h2>Pricing</h2><p>Simple plans.</p></div>\n```');
    const back = page.getByRole('button', { name: 'Replace the original section with the selected frame' });
    expect(await back.getAttribute('title')).toBe('Ask the agent to change this section before returning it');

    // The agent rewrites the section in the frame document.
    await page.evaluate(
      (doc) =>
        (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({
          proposals: [{ doc_id: doc, old_text: '<p>Simple plans.</p>', new_text: '<p>Plans for every team.</p>' }],
          events: [{ kind: 'text', data: 'Rewrote the plans.' }, { kind: 'done' }],
        }),
      frameDoc,
    );
    const field = page.getByRole('textbox', { name: 'Reply in this frame' });
    await field.fill('Make the plans friendlier');
    await field.press('Enter');
    await preview(page).getByText('Plans for every team.').waitFor();
    // Drawn at a readable scale in the narrow pane, not shrunk to its width: the stage
    // scrolls sideways to the rest of the section.
    const shown = page.locator('iframe[title="Section preview"]');
    await expect
      .poll(() => shown.evaluate((frame: HTMLIFrameElement) => frame.getBoundingClientRect().width / frame.offsetWidth), SETTLE)
      .toBeCloseTo(0.6, 3);
    const stage = page.locator('.section-preview-stage');
    expect(await stage.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
    // The writer's sideways wheel over the preview (the frame passes it on) reaches the
    // rest of the section.
    const box = (await stage.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 20));
    await page.mouse.wheel(300, 0);
    await expect.poll(() => stage.evaluate((element) => element.scrollLeft)).toBeGreaterThan(0);
    const versions = maximized(page).getByRole('group', { name: 'Section version' });
    expect(await versions.getByRole('button', { name: 'Updated' }).getAttribute('aria-pressed')).toBe('true');

    await versions.getByRole('button', { name: 'Original' }).click();
    await preview(page).getByText('Simple plans.').waitFor();
    await versions.getByRole('button', { name: 'Updated' }).click();
    await preview(page).getByText('Plans for every team.').waitFor();
    await expect.poll(() => back.getAttribute('title')).toBe('Replace the original section with this frame (Alt+←)');

    await blur(page);
    await page.keyboard.press('Alt+ArrowLeft');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_source_html ?? '').toContain('<p>Plans for every team.</p>');
    await design(page).getByText('Plans for every team.').waitFor();
    await expect.poll(() => back.getAttribute('title')).toBe('Applied to the page. Select the section again to make further changes');

    await blur(page);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_source_html ?? '').not.toContain('Plans for every team.');
    const [restored] = await storedPages(page);
    expect(restored!.section_undo).toBeUndefined();
    await design(page).getByText('Simple plans.').waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('resizes the canvas pane with the grip, and tells that a section is hidden at the Mobile width', async () => {
    const page = browser.page;
    await importShop(page);
    await page.getByRole('button', { name: 'Select section' }).click();
    await design(page).locator('.plans h2').click();
    await page.getByRole('button', { name: 'Send the selected section to a new frame' }).click();
    await maximized(page).waitFor();
    await preview(page).getByText('Simple plans.').waitFor();

    // The rail's grip: arrow keys by 16, a double click back to 390.
    const grip = page.getByRole('separator', { name: 'Resize website and canvas panes' });
    expect(await grip.getAttribute('aria-valuenow')).toBe('390');
    await grip.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    expect(await grip.getAttribute('aria-valuenow')).toBe('406');
    await grip.dblclick();
    expect(await grip.getAttribute('aria-valuenow')).toBe('390');

    await page.getByRole('button', { name: 'View', exact: true }).click();
    await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Mobile · 390' }).click();
    await page.keyboard.press('Escape');
    await maximized(page)
      .getByText('This section is hidden or has no visible layout at this viewport. Select a visible parent section.')
      .waitFor();
    expect(browser.errors).toEqual([]);
  });
});
