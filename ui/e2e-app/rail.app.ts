// The transfer rail in the real program: a section selected with its handle goes to a new
// frame on Alt+→ pressed through the X server (past any GTK accelerator or WebKitGTK key
// binding), and a deleted block comes back with one Ctrl+Z, on disk too.
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, startQuillo, waitFor, xdotool, type Quillo } from './quillo.ts';

const THREE = 'Alpha opening line.\n\nBeta middle line.\n\nGamma closing line.\n';
const SLUG = createHash('sha256').update('welcome.md').digest('hex');

let quillo: Quillo | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
});

const blocks = (driver: WebDriver) =>
  driver.executeScript<string[]>(() =>
    [...document.querySelectorAll('.frame-document .ProseMirror > p')].map((element) => element.textContent ?? ''),
  );

async function selectBlock(driver: WebDriver, index: number): Promise<void> {
  const block = (await driver.findElements(By.css('.frame-document .ProseMirror > p')))[index]!;
  await driver.actions().move({ origin: block, x: 0, y: 0 }).perform();
  const handle = await driver.wait(until.elementLocated(By.css('.frame-document [data-block-handle]')), 10_000);
  await handle.click();
  await driver.wait(until.elementLocated(By.css('.frame-document .ProseMirror > p.ProseMirror-selectednode')), 10_000);
}

async function augmented(driver: WebDriver): Promise<void> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('2').keyUp(Key.CONTROL).perform();
  await driver.wait(until.elementLocated(By.css('[role="toolbar"][aria-label="Transfer between document and canvas"]')), 10_000);
}

describe('the transfer rail in quillo', () => {
  it('sends the selected paragraph to a new frame on Alt+→ pressed through the X server', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': THREE });
    const { driver, home } = quillo;
    await createFirstVault(driver);
    await augmented(driver);
    await selectBlock(driver, 1);

    // The key goes through XTest to the focused window, with the pointer over it.
    const window = xdotool('search', '--sync', '--onlyvisible', '--name', '^Quillo$').split('\n')[0]!;
    xdotool('windowfocus', '--sync', window);
    xdotool('mousemove', '--window', window, '400', '40');
    xdotool('key', '--clearmodifiers', 'alt+Right');

    const frameFile = join(home, 'Quillo/.quillo/canvas', SLUG, 'frame-1.md');
    await waitFor('the new frame on disk', 15_000, async () => (await readFile(frameFile, 'utf8').catch(() => '')) !== '', quillo);
    expect(await readFile(frameFile, 'utf8')).toBe('# Frame 1\n\nBeta middle line.\n');
    await driver.wait(until.elementLocated(By.css('.canvas-card[data-frame="frame-1"]')), 10_000);
    const caption = await driver.findElement(By.css('.canvas-caption')).getText();
    expect(caption).toBe('1 frame · pan to explore');
    expect(await blocks(driver)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma closing line.']);
  });

  it('brings a deleted block back with one Ctrl+Z, and the autosave writes it back', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': THREE });
    const { driver, home } = quillo;
    const file = join(home, 'Quillo', 'welcome.md');
    await createFirstVault(driver);
    await augmented(driver);
    await selectBlock(driver, 1);

    await driver.actions().sendKeys(Key.DELETE).perform();
    await waitFor('the deletion on disk', 10_000, async () => (await readFile(file, 'utf8')) === 'Alpha opening line.\n\nGamma closing line.\n', quillo);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    expect(await blocks(driver)).toEqual(['Alpha opening line.', 'Beta middle line.', 'Gamma closing line.']);
    await waitFor('the restored block on disk', 10_000, async () => (await readFile(file, 'utf8')) === THREE, quillo);
  });
});
