// The editor on a vault document of the stand-alone back end, shown in the application
// frame with its document session.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { diskText as readDisk, showDocument, type StandalonePage } from './documents.ts';

let browser: Browser;
const requested: string[] = [];

const IMAGE = '.quillo/assets/generated-0f0f0f0f-0000-4000-8000-00000000000a.png';
// A 1×1 PNG.
const PNG = [
  ...Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
    'base64',
  ),
];

type Page = StandalonePage & { __pwned?: unknown };

const show = (id: string, raw: string, assets: [string, number[]][] = []) =>
  showDocument(browser.page, id, raw, assets);
const diskText = (id: string) => readDisk(browser.page, id);

beforeAll(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
  browser.context.on('request', (r) => requested.push(r.url()));
});

afterAll(async () => {
  await browser?.close();
});

describe('the editor', () => {
  it('pushes typing to the document session, which saves the first change at once and the rest after a pause', async () => {
    await show('note.md', '---\ntitle: Note\n---\n# Note\n\nHello\n');
    const page = browser.page;
    await page.locator('.ProseMirror p').click();
    await page.keyboard.press('End');
    // Well past the save interval since the session opened; then time stands still while
    // the keys are typed.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2100);
    const saved = (text: string) => `---\ntitle: Note\n---\n# Note\n\nHello${text}\n`;
    await page.keyboard.type('a');
    // The first key after a pause is pushed once it is drawn; the save due at once is
    // sent in a task of its own after that.
    await page.clock.runFor(50);
    await expect.poll(() => diskText('note.md')).toBe(saved('a'));
    await page.keyboard.type('bc');
    // The editor pushes 250 ms after the last key, the session saves 1500 ms after that.
    await page.clock.runFor(1700);
    expect(await diskText('note.md')).toBe(saved('a'));
    await page.clock.runFor(600);
    expect(await diskText('note.md')).toBe(saved('abc'));
    await page.clock.resume();
    await page.getByRole('status', { name: 'All changes saved' }).waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('formats the selected text as "Heading 2" from the context menu', async () => {
    await show('format.md', '# Title\n\nMake me a heading\n');
    const page = browser.page;
    const paragraph = page.locator('.ProseMirror p');
    await paragraph.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await paragraph.click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Format selected text' });
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').allTextContents();
    // The body's mark is a drawn pilcrow, which holds no text.
    expect(items).toEqual(['H1Heading 1', 'H2Heading 2', 'H3Heading 3', 'H4Heading 4', 'Body']);
    expect(await menu.getByRole('menuitem', { name: 'Body' }).locator('svg').count()).toBe(1);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('H1Heading 1');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    expect(await page.locator('.ProseMirror h2').textContent()).toBe('Make me a heading');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('ProseMirror'))).toBe(true);
    await expect.poll(() => diskText('format.md'), { timeout: 5000 }).toBe('# Title\n\n## Make me a heading\n');
    // Without a selection the menu stays shut; Escape closes it and changes nothing.
    await page.locator('.ProseMirror h2').click();
    await page.keyboard.press('End');
    await page.locator('.ProseMirror h2').click({ button: 'right' });
    expect(await menu.count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await page.locator('.ProseMirror h2').click({ button: 'right' });
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await page.locator('.ProseMirror h2').count()).toBe(1);
    expect(browser.errors).toEqual([]);
  });

  it('never loads a foreign image or runs raw HTML, and shows a stored image from the vault', async () => {
    const raw = [
      '![Logo](https://example.com/logo.png)',
      '',
      `![Chart](${IMAGE})`,
      '',
      '<div onclick="window.__pwned=1">',
      '<img src="https://example.com/t.png" onerror="window.__pwned=2"><script>window.__pwned=3</script>',
      '<p>Shown</p><a href="javascript:window.__pwned=4">link</a>',
      '</div>',
      '',
    ].join('\n');
    await show('images.md', raw, [[IMAGE, PNG]]);
    const page = browser.page;
    const missing = page.locator('.doc-image-missing');
    expect(await missing.textContent()).toBe('Logo');
    expect(await missing.getAttribute('data-src')).toBe('https://example.com/logo.png');
    expect(await missing.getAttribute('title')).toBe('https://example.com/logo.png');
    const stored = page.locator('img.doc-image');
    await expect.poll(() => stored.getAttribute('src')).toMatch(/^blob:/);
    await expect.poll(() => stored.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
    expect(await stored.getAttribute('data-asset')).toBe(IMAGE);

    const block = page.locator('.html-block');
    expect(await block.innerHTML()).toBe('<div>\n\n<p>Shown</p><a>link</a>\n</div>');
    await block.locator('a').click();
    await block.click();
    expect(await page.evaluate(() => (window as unknown as Page).__pwned)).toBeUndefined();
    expect(requested.filter((url) => url.includes('example.com'))).toEqual([]);
    expect(browser.errors).toEqual([]);
  });
});

describe('a long document', () => {
  // 1,200 paragraphs of about 150 characters: large enough that blocks far from the view
  // are drawn as placeholders.
  const COUNT = 1200;
  const line = (i: number) => `Paragraph ${i} of the longwindedmarkerword note, ${'with words that fill a line or two '.repeat(3).trim()}.`;
  const lines = Array.from({ length: COUNT }, (_, i) => line(i));
  const raw = `${lines.join('\n\n')}\n`;

  // The scroller around the editor, a number of the paragraph at a height of the view
  // (read from the document, so a placeholder there counts too) and where it is.
  const paragraph = (i: number) => browser.page.locator('.ProseMirror p', { hasText: new RegExp(`^Paragraph ${i} of`) });
  const scroll = (to: 'middle' | number) =>
    browser.page.evaluate((to) => {
      let scroller = document.querySelector('.ProseMirror')!.parentElement!;
      while (!/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement!;
      scroller.scrollTop = to === 'middle' ? scroller.scrollHeight / 2 : to === Infinity ? scroller.scrollHeight : scroller.scrollTop + to;
      return scroller.getBoundingClientRect().top;
    }, to);
  const blockAt = (y: number) =>
    browser.page.evaluate((y) => {
      const root = document.querySelector('.ProseMirror')!;
      const x = root.getBoundingClientRect().left + 40;
      const element = [...root.children].find((child) => child.getBoundingClientRect().bottom > y)!;
      return { index: [...root.children].indexOf(element), top: element.getBoundingClientRect().top, far: element.classList.contains('pm-far-block'), text: document.elementFromPoint(x, y + 5)?.closest('p')?.textContent ?? null };
    }, y);
  // The note on disk reads these paragraphs.
  const onDisk = (name: string, paragraphs: readonly string[]) =>
    expect.poll(() => diskText(name), { timeout: 10_000 }).toBe(`${paragraphs.join('\n\n')}\n`);
  const frames = () => browser.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shape = () =>
    browser.page.evaluate(() => {
      const root = document.querySelector('.ProseMirror')!;
      return { first: root.firstElementChild!.className, last: root.lastElementChild!.className, far: root.querySelectorAll('.pm-far-block').length, children: root.children.length };
    });

  it('draws the blocks in view and placeholders far away, keeps a jump in place and takes typing in view', async () => {
    await show('long.md', raw);
    const page = browser.page;
    await expect.poll(async () => (await shape()).far).toBeGreaterThan(COUNT / 2);
    expect(await shape()).toMatchObject({ first: '', children: COUNT });
    // A jump to the middle: the block that was at the top of the view stays there once
    // the blocks around it are drawn.
    const top = await scroll('middle');
    const before = await blockAt(top + 1);
    await frames();
    await frames();
    const after = await blockAt(top + 1);
    expect(after.index).toBe(before.index);
    expect(Math.abs(after.top - before.top)).toBeLessThan(2);
    expect(after.far).toBe(false);
    expect(after.text).toBe(line(after.index));
    // The first block holds the selection, so it stays drawn.
    expect(await shape()).toMatchObject({ first: '', last: 'pm-far-block' });
    expect(await page.evaluate(() => document.querySelector('.ProseMirror')!.children[300]!.className)).toBe('pm-far-block');
    // Scrolling on: blocks above the view turn to placeholders of their height.
    await scroll(1500);
    const moved = await blockAt(top + 1);
    await frames();
    await frames();
    expect(await blockAt(top + 1)).toEqual(moved);
    await paragraph(moved.index + 3).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Typed here.');
    const typed = lines.map((text, i) => (i === moved.index + 3 ? `${text} Typed here.` : text));
    await onDisk('long.md', typed);
    expect(browser.errors).toEqual([]);
  });

  it('types after Ctrl+End, deletes a selection across placeholders and undoes it', async () => {
    await show('long-end.md', raw);
    const page = browser.page;
    await paragraph(2).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' The end.');
    const ended = [...lines.slice(0, -1), `${lines.at(-1)} The end.`];
    await onDisk('long-end.md', ended);
    // From a place near the top to one near the end, with the blocks between far away.
    await page.keyboard.press('Control+Home');
    await paragraph(3).click({ position: { x: 2, y: 5 } });
    await scroll(Infinity);
    await frames();
    await frames();
    await paragraph(COUNT - 3).click({ position: { x: 2, y: 5 }, modifiers: ['Shift'] });
    expect(await page.locator('.ProseMirror .pm-far-block').count()).toBeGreaterThan(COUNT / 2);
    await page.keyboard.press('Backspace');
    const joined = [...ended.slice(0, 3), ...ended.slice(COUNT - 3)];
    await onDisk('long-end.md', joined);
    await page.keyboard.press('Control+z');
    await onDisk('long-end.md', ended);
    expect(browser.errors).toEqual([]);
  });

  it('copies and deletes the whole document from a selection of all', async () => {
    await show('long-all.md', raw);
    const page = browser.page;
    await paragraph(1).click();
    await page.evaluate(() => {
      document.addEventListener('copy', (event) => ((window as unknown as { copied: string }).copied = event.clipboardData!.getData('text/plain')));
    });
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    const copied = await page.evaluate(() => (window as unknown as { copied: string }).copied);
    expect(copied.split(/\n+/)).toEqual(lines);
    await page.keyboard.press('Delete');
    await expect.poll(() => diskText('long-all.md'), { timeout: 10_000 }).toBe('');
    await page.keyboard.press('Control+z');
    await expect.poll(() => diskText('long-all.md'), { timeout: 10_000 }).toBe(raw);
    expect(browser.errors).toEqual([]);
  });
});
