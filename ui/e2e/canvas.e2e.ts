// The canvas screen beside the document in the augmented mode, on the stand-alone back
// end: placing, renaming and deleting frames, a request from the prompt bar, and the
// empty canvas.
import { createHash } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
});

afterEach(async () => {
  await browser?.close();
});

// The welcome document's canvas keeps its frames under the SHA-256 of its id.
const SLUG = createHash('sha256').update('welcome.md').digest('hex');
const frameDoc = (n: number) => `.quillo/canvas/${SLUG}/frame-${n}.md`;

async function openCanvas(page: Page): Promise<void> {
  await openSampleVault(page);
  await page.keyboard.press('Control+2');
  await page.getByRole('region', { name: 'Canvas' }).waitFor();
}

const card = (page: Page, n: number) => page.locator(`.canvas-card[data-frame="frame-${n}"]`);
const caption = (page: Page) => page.locator('.canvas-caption').textContent();

async function newFrame(page: Page, n: number): Promise<void> {
  await page.getByRole('button', { name: '+ New frame' }).click();
  await page.getByRole('region', { name: `Frame ${n}, maximized` }).waitFor();
}

async function minimize(page: Page, n: number): Promise<void> {
  await page.getByRole('button', { name: `Minimize frame ${n}` }).click();
  await card(page, n).waitFor();
}

describe('the canvas screen', () => {
  it('places the first frame centred in the visible area and the second 48 units to its right', async () => {
    const page = browser.page;
    await openCanvas(page);
    expect(await caption(page)).toBe('0 frames · pan to explore');
    await newFrame(page, 1);
    await minimize(page, 1);
    await newFrame(page, 2);
    await minimize(page, 2);
    expect(await caption(page)).toBe('2 frames · pan to explore');

    const screen = (await page.locator('.canvas-viewport').boundingBox())!;
    const first = (await card(page, 1).boundingBox())!;
    const second = (await card(page, 2).boundingBox())!;
    expect(first.x + first.width / 2).toBeCloseTo(screen.x + screen.width / 2, 0);
    expect(first.y + first.height / 2).toBeCloseTo(screen.y + screen.height / 2, 0);
    expect([first.width, first.height]).toEqual([420, 320]);
    expect(second.x).toBeCloseTo(first.x + 420 + 48, 0);
    // Later frames go in rows 32 units apart from the canvas origin, seen at the screen's corner.
    expect(second.y).toBeCloseTo(screen.y + 32, 0);
    expect(await card(page, 1).locator('.frame-preview').textContent()).toBe('');

    // Ctrl+wheel (a pinch) zooms about the pointer, a plain wheel pans, and the page never scrolls.
    const pill = page.locator('.canvas-zoom-level');
    await page.mouse.move(screen.x + screen.width / 2, screen.y + screen.height / 2);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    await expect.poll(() => pill.textContent()).toBe('135%');
    const zoomed = (await card(page, 1).boundingBox())!;
    expect(zoomed.x + zoomed.width / 2).toBeCloseTo(screen.x + screen.width / 2, 0);
    await page.mouse.wheel(30, 40);
    await expect.poll(async () => (await card(page, 1).boundingBox())!.y).toBeCloseTo(zoomed.y - 40, 0);
    expect(await page.evaluate(() => [document.scrollingElement!.scrollTop, window.scrollY])).toEqual([0, 0]);

    // Dragging a card's header (beside its title) moves the frame by the pointer's
    // movement over the zoom.
    const head = (await card(page, 1).locator('.canvas-card-head').boundingBox())!;
    const before = (await card(page, 1).boundingBox())!;
    const place = () => card(page, 1).evaluate((element: HTMLElement) => [element.style.left, element.style.top].map(parseFloat));
    const [x, y] = await place();
    await page.mouse.move(head.x + head.width / 2, head.y + 8);
    await page.mouse.down();
    await page.mouse.move(head.x + head.width / 2 + 135, head.y + 8 + 27);
    await page.mouse.up();
    const after = (await card(page, 1).boundingBox())!;
    expect([after.x - before.x, after.y - before.y].map(Math.round)).toEqual([135, 27]);
    const [movedX, movedY] = await place();
    expect(movedX! - x!).toBeCloseTo(135 / Math.exp(0.3), 3);
    expect(movedY! - y!).toBeCloseTo(27 / Math.exp(0.3), 3);
    expect(browser.errors).toEqual([]);
  });

  it('renames on Enter, cancels on Escape, and deletes after asking', async () => {
    const page = browser.page;
    await openCanvas(page);
    await newFrame(page, 1);
    await minimize(page, 1);

    const rename = async (title: string, key: 'Enter' | 'Escape') => {
      await card(page, 1).getByRole('button', { name: /^Rename frame 1: / }).click();
      const field = card(page, 1).getByRole('textbox', { name: 'Title for frame 1' });
      expect(await field.evaluate((input: HTMLInputElement) => input.selectionEnd! - input.selectionStart!)).toBeGreaterThan(0);
      await field.fill(title);
      await field.press(key);
      await field.waitFor({ state: 'detached' });
    };
    await rename('Opening lines', 'Enter');
    expect(await card(page, 1).locator('.frame-title').textContent()).toBe('Opening lines');
    await rename('Never kept', 'Escape');
    expect(await card(page, 1).locator('.frame-title').textContent()).toBe('Opening lines');
    const layout = () =>
      page.evaluate(
        async (key) => JSON.parse((await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.stateRead(key))!),
        `canvas/${SLUG}/layout`,
      );
    expect((await layout()).frames.map((frame: { title: string }) => frame.title)).toEqual(['Opening lines']);
    // The canvas stays where it was after Escape: the frame is not minimised twice or deleted.
    expect(await card(page, 1).count()).toBe(1);

    await card(page, 1).getByRole('button', { name: 'Delete frame 1' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Delete frame 1' });
    expect(await confirm.locator('p').textContent()).toBe('Remove frame 1 from canvas? Files stay on disk.');
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    await card(page, 1).getByRole('button', { name: 'Delete frame 1' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await card(page, 1).waitFor({ state: 'detached' });
    expect(await caption(page)).toBe('0 frames · pan to explore');
    expect((await layout()).frames).toEqual([]);
    expect(browser.errors).toEqual([]);
  });

  it('turns a prompt into a frame whose document the agent rewrites', async () => {
    const page = browser.page;
    await openCanvas(page);
    await page.evaluate(
      (doc) =>
        (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({
          proposals: [{ doc_id: doc, old_text: '', new_text: '\nHerons wait beside the river.\n' }],
          events: [{ kind: 'text', data: 'Wrote it.' }, { kind: 'done' }],
        }),
      frameDoc(1),
    );
    const field = page.getByRole('textbox', { name: 'Prompt the agent' });
    await field.fill('Write about herons');
    await field.press('Enter');
    await page.getByRole('region', { name: 'Frame 1, maximized' }).waitFor();
    await expect
      .poll(() => page.evaluate((doc) => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.readDoc(doc), frameDoc(1)))
      .toMatchObject({ raw: '# Frame 1\n\nHerons wait beside the river.\n' });
    await page.getByRole('button', { name: 'Minimize frame 1' }).click();
    await expect.poll(() => card(page, 1).locator('.frame-preview').textContent()).toBe('Herons wait beside the river.');
    expect(await field.inputValue()).toBe('');
    expect(browser.errors).toEqual([]);
  });

  it('tells how to send a section across an empty canvas, by the side the canvas is on', async () => {
    const page = browser.page;
    await openCanvas(page);
    const empty = page.locator('.canvas-empty');
    expect(await empty.textContent()).toBe(
      'Nothing on this canvas yet. Ask for something, or send a section across with Alt+→.',
    );
    await page.evaluate(() => localStorage.setItem('quillo.canvasOnLeft', 'true'));
    await page.reload();
    await page.keyboard.press('Control+2');
    await expect.poll(() => empty.textContent()).toBe('Nothing on this canvas yet. Ask for something, or send a section across with Alt+←.');
    const grid = await page.locator('.frame-surface').evaluate((surface) => surface.firstElementChild?.getAttribute('aria-label'));
    expect(grid).toBe('Canvas');
    expect(browser.errors).toEqual([]);
  });
});
