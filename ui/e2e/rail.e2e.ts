// Block handles, the transfer rail, the section picker and typewriter scrolling on the
// stand-alone back end.
import { createHash } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { diskText, showDocument, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
});

afterEach(async () => {
  await browser?.close();
});

const ID = 'rail.md';
const THREE = 'Alpha opening line.\n\nBeta middle line.\n\nGamma closing line.\n';
const frameDoc = (n: number) => `.quillo/canvas/${createHash('sha256').update(ID).digest('hex')}/frame-${n}.md`;

const editor = (page: Page) => page.locator(`[data-document="${ID}"] .frame-document .ProseMirror`);
const block = (page: Page, index: number) => editor(page).locator(':scope > :not(.block-handle):not(.block-drop-indicator)').nth(index);
const texts = (page: Page) =>
  editor(page)
    .locator(':scope > :not(.block-handle):not(.block-drop-indicator)')
    .allTextContents();
const rail = (page: Page) => page.getByRole('toolbar', { name: 'Transfer between document and canvas' });

async function openAugmented(page: Page, raw = THREE): Promise<void> {
  await showDocument(page, ID, raw);
  await page.keyboard.press('Control+2');
  await rail(page).waitFor();
}

// Hovers the block and returns the centre of its handle.
async function handleOf(page: Page, index: number): Promise<{ x: number; y: number }> {
  const box = (await block(page, index).boundingBox())!;
  await page.mouse.move(box.x + 20, box.y + box.height / 2);
  const handle = editor(page).locator('[data-block-handle]');
  await handle.waitFor();
  const at = (await handle.boundingBox())!;
  return { x: at.x + at.width / 2, y: at.y + at.height / 2 };
}

async function selectBlock(page: Page, index: number): Promise<void> {
  await handleOf(page, index);
  await editor(page).getByRole('button', { name: 'Select this section to send to the canvas' }).click();
  await block(page, index).and(page.locator('.ProseMirror-selectednode')).waitFor();
}

// Presses the handle of a block and drags it to the point (in steps), leaving the button down.
async function dragFrom(page: Page, index: number, to: { x: number; y: number }): Promise<void> {
  const from = await handleOf(page, index);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y + 6);
  await page.mouse.move(to.x, to.y, { steps: 4 });
}

async function middleOf(page: Page, index: number, offset = 0): Promise<{ x: number; y: number }> {
  const box = (await block(page, index).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 + offset };
}

async function writeOnDisk(page: Page, id: string, raw: string): Promise<void> {
  await page.evaluate(
    async ({ id, raw }) => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      await b.writeDoc(id, raw);
      b.emitVaultChanged(id);
    },
    { id, raw },
  );
}

describe('block handles and the transfer rail', () => {
  it('sends the selected section to a new frame with Alt+→ and reveals it', async () => {
    const page = browser.page;
    await openAugmented(page);
    const send = rail(page).getByRole('button', { name: 'Send the selected section to a new frame' });
    expect(await send.isDisabled()).toBe(true);
    expect(await send.getAttribute('title')).toBe('Send to canvas (Alt+→)');
    expect(await rail(page).getByRole('button', { name: "Insert the frame's content at the cursor" }).getAttribute('title')).toBe(
      'Insert at cursor (Alt+←)',
    );

    await selectBlock(page, 1);
    expect(await send.evaluate((button) => button.classList.contains('is-primary'))).toBe(true);
    await page.keyboard.press('Alt+ArrowRight');
    await expect.poll(() => diskText(page, frameDoc(1))).toBe('# Frame 1\n\nBeta middle line.\n');
    expect(await page.locator('.canvas-caption').textContent()).toBe('1 frame · pan to explore');
    // The section went with the send; the document is unchanged.
    expect(await send.isDisabled()).toBe(true);
    expect(await texts(page)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma closing line.']);
    expect(browser.errors).toEqual([]);
  });

  it('leaves a block dropped onto its own gap or the next one, and moves the third block to the top', async () => {
    const page = browser.page;
    await openAugmented(page);
    const before = await texts(page);

    await dragFrom(page, 2, await middleOf(page, 2, -4));
    await page.locator('.frame-document .block-drop-indicator').waitFor();
    await page.mouse.up();
    expect(await texts(page)).toEqual(before);

    await dragFrom(page, 2, await middleOf(page, 2, 6));
    await page.mouse.up();
    expect(await texts(page)).toEqual(before);

    const top = (await block(page, 0).boundingBox())!;
    await dragFrom(page, 2, { x: top.x + 40, y: top.y + 2 });
    await page.mouse.up();
    await expect.poll(() => texts(page)).toEqual(['Gamma closing line.', 'Alpha opening line.', 'Beta middle line.']);
    expect(await page.locator('.frame-document .block-drop-indicator').count()).toBe(0);
  });

  it('makes a drop do nothing when the document changed from outside during the drag', async () => {
    const page = browser.page;
    await openAugmented(page);
    const top = (await block(page, 0).boundingBox())!;
    await dragFrom(page, 2, { x: top.x + 40, y: top.y + 2 });
    await writeOnDisk(page, ID, 'Alpha opening line.\n\nBeta middle line.\n\nGamma rewritten elsewhere.\n');
    await expect.poll(() => texts(page)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma rewritten elsewhere.']);
    await page.mouse.move(top.x + 40, top.y + 3);
    await page.mouse.up();
    expect(await texts(page)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma rewritten elsewhere.']);
  });

  it('deletes a selected block with Delete, and one Ctrl+Z brings it back', async () => {
    const page = browser.page;
    await openAugmented(page);
    await selectBlock(page, 1);
    await page.keyboard.press('Delete');
    await expect.poll(() => texts(page)).toEqual(['Alpha opening line.', 'Gamma closing line.']);
    await page.keyboard.press('Control+z');
    await expect.poll(() => texts(page)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma closing line.']);
  });

  it('inserts nothing from a frame holding only its own heading', async () => {
    const page = browser.page;
    await openAugmented(page);
    await page.getByRole('button', { name: '+ New frame' }).click();
    await page.getByRole('region', { name: 'Frame 1, maximized' }).waitFor();
    // The frame's reads are counted: an insert reads the frame, then places what it read.
    await page.evaluate((path) => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const reads = { started: 0, finished: 0 };
      (window as unknown as { reads: typeof reads }).reads = reads;
      const readDoc = standalone.readDoc.bind(standalone);
      standalone.readDoc = async (id: string) => {
        if (id !== path) return readDoc(id);
        reads.started += 1;
        try {
          return await readDoc(id);
        } finally {
          reads.finished += 1;
        }
      };
    }, frameDoc(1));
    await block(page, 0).click();
    const insert = rail(page).getByRole('button', { name: "Insert the frame's content at the cursor" });
    expect(await insert.isDisabled()).toBe(false);
    await insert.click();
    await page.keyboard.press('Alt+ArrowLeft');
    // Once every read has come back and the page has drawn, the inserts are done.
    await expect
      .poll(() => page.evaluate(() => (({ started, finished }) => started === finished)((window as unknown as { reads: { started: number; finished: number } }).reads)))
      .toBe(true);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await texts(page)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma closing line.']);
    expect(browser.errors).toEqual([]);
  });

  it('disables the send button, not primary, while the maximized frame runs', async () => {
    const page = browser.page;
    await openAugmented(page);
    await page.getByRole('button', { name: '+ New frame' }).click();
    await page.getByRole('region', { name: 'Frame 1, maximized' }).waitFor();
    await page.evaluate(() =>
      (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({ events: [{ kind: 'tool_start', data: 'propose_edit' }] }),
    );
    const field = page.getByRole('textbox', { name: 'Reply in this frame' });
    await field.fill('Tighten it');
    await field.press('Enter');
    await expect.poll(() => field.isDisabled()).toBe(true);

    await selectBlock(page, 0);
    const send = rail(page).getByRole('button', { name: 'Send the selected section to the maximized frame' });
    expect(await send.isDisabled()).toBe(true);
    expect(await send.evaluate((button) => button.classList.contains('is-primary'))).toBe(false);
    expect(await rail(page).getByRole('button', { name: "Insert the frame's content at the cursor" }).isDisabled()).toBe(true);
  });
});

describe('the section picker', () => {
  const picker = (page: Page) => page.getByRole('dialog', { name: 'Send to canvas' });

  it('refuses to send after the document changed, then sends two chosen blocks in document order', async () => {
    const page = browser.page;
    await openAugmented(page);
    await rail(page).getByRole('button', { name: 'Choose sections or entire document' }).click();
    expect(await picker(page).locator('.section-label').allTextContents()).toEqual([
      'Alpha opening line.',
      'Beta middle line.',
      'Gamma closing line.',
    ]);

    await writeOnDisk(page, ID, THREE + '\nDelta added line.\n');
    await expect.poll(() => texts(page)).toHaveLength(4);
    await picker(page).getByRole('button', { name: 'Send entire document' }).click();
    expect(await picker(page).getByRole('alert').textContent()).toBe('The document changed. Review the updated sections before sending.');
    expect(await picker(page).locator('.section-label').count()).toBe(4);
    expect(await page.locator('.canvas-caption').textContent()).toBe('0 frames · pan to explore');

    await picker(page).getByRole('checkbox').nth(3).check();
    await picker(page).getByRole('checkbox').nth(0).check();
    expect(await picker(page).getByText('2 of 4 selected').count()).toBe(1);
    await picker(page).getByRole('button', { name: 'Send selected (2)' }).click();
    await picker(page).waitFor({ state: 'detached' });
    await expect.poll(() => diskText(page, frameDoc(1))).toBe('# Frame 1\n\nAlpha opening line.\n\nDelta added line.\n');
  });
});

describe('typewriter scrolling', () => {
  it('keeps the top of a paragraph taller than the window at one third of its height', async () => {
    const page = browser.page;
    const long = Array.from({ length: 400 }, (_, i) => `word${i}`).join(' ');
    const lead = Array.from({ length: 30 }, (_, i) => `Lead ${i}.`).join('\n\n');
    await showDocument(page, ID, `${lead}\n\n${long}\n\nAfter.\n`);
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox').fill('typewriter');
    await page.getByRole('option', { name: /Toggle typewriter scrolling/ }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    const paragraph = block(page, 30);
    await paragraph.click({ position: { x: 30, y: 10 } });
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    const height = await page.evaluate(() => window.innerHeight);
    expect((await paragraph.boundingBox())!.height).toBeGreaterThan(height);
    const topInScroller = () =>
      paragraph.evaluate((element) => {
        const scroller = element.closest('.frame-surface')!;
        return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      });
    const scrollerHeight = await page.locator('.frame-surface').evaluate((element) => element.clientHeight);
    await expect.poll(async () => Math.abs((await topInScroller()) - scrollerHeight / 3) <= 1).toBe(true);
  });
});
