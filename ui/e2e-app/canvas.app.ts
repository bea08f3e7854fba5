// The canvas in the real program: frames made and renamed in the augmented mode are
// written to the vault, and come back with their titles when the program starts again on
// the same home folder.
import { createHash } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, openAugmented, reopenVault, startQuillo, type Quillo } from './quillo.ts';

const WELCOME = '# Welcome\n\nThis folder is your vault.\n';
const SLUG = createHash('sha256').update('welcome.md').digest('hex');

const runs: Quillo[] = [];

afterEach(async () => {
  for (const run of runs.splice(0)) await run.stop();
});

const byLabel = (label: string) => By.css(`[aria-label="${label}"]`);

async function newFrame(driver: WebDriver, n: number): Promise<void> {
  await driver.findElement(By.xpath('//button[normalize-space()="+ New frame"]')).click();
  const minimize = await driver.wait(until.elementLocated(byLabel(`Minimize frame ${n}`)), 10_000);
  await minimize.click();
  await driver.wait(until.elementLocated(By.css(`.canvas-card[data-frame="frame-${n}"]`)), 10_000);
}

// The titles on the cards, in canvas order.
function titles(driver: WebDriver): Promise<string[]> {
  return driver.executeScript<string[]>(() =>
    [...document.querySelectorAll('.canvas-card .frame-title')].map((title) => title.textContent ?? ''),
  );
}

describe('the canvas in quillo', () => {
  it('keeps frames and their titles across a restart', async () => {
    const first = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    runs.push(first);
    const { driver, home } = first;
    const vault = join(home, 'Quillo');
    const layoutFile = join(vault, '.quillo/state/canvas', SLUG, 'layout');

    await createFirstVault(driver);
    await openAugmented(driver);
    await newFrame(driver, 1);
    await newFrame(driver, 2);

    await driver.findElement(By.css('.canvas-card[data-frame="frame-1"] .frame-title')).click();
    const field = await driver.wait(until.elementLocated(byLabel('Title for frame 1')), 5_000);
    // The field opens with its text selected: typing replaces it.
    await field.sendKeys('Herons', Key.ENTER);
    await driver.wait(async () => (await titles(driver)).includes('Herons'), 10_000);
    await driver.wait(async () => (await readFile(layoutFile, 'utf8').catch(() => '')).includes('"Herons"'), 10_000);

    // Quitting goes through the close guard, as the window manager's close would.
    first.signal('SIGTERM');
    expect(await first.exited(20_000)).toBe(0);
    await first.stop({ keepHome: true });
    runs.length = 0;

    const second = await startQuillo({}, {}, { home });
    runs.push(second);
    const again = second.driver;
    await reopenVault(again);
    await openAugmented(again);
    await again.wait(async () => (await titles(again)).length === 2, 10_000);
    expect(await titles(again)).toEqual(['Herons', 'Frame 2']);

    const layout = JSON.parse(await readFile(layoutFile, 'utf8')) as {
      documentId: string;
      storageSlug: string;
      next: number;
      frames: { n: number; title: string }[];
    };
    expect(layout).toMatchObject({ documentId: 'welcome.md', storageSlug: SLUG, next: 3 });
    expect(layout.frames.map((frame) => [frame.n, frame.title])).toEqual([
      [1, 'Herons'],
      [2, 'Frame 2'],
    ]);
    for (const n of [1, 2]) {
      expect(await readFile(join(vault, '.quillo/canvas', SLUG, `frame-${n}.md`), 'utf8')).toBe(`# Frame ${n}\n`);
    }
    expect((await stat(join(vault, 'welcome.md'))).isFile()).toBe(true);
  });
});
