// The real program end to end: a first vault in a fresh home folder, a sentence typed
// into its welcome document reaches the file by autosave and the palette's search
// finds it, and quitting goes through the close guard, which saves the last words first;
// another program's saves while the user types are never written over.
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, focusWindow, runFromPalette, startQuillo, xdotool, type Quillo } from './quillo.ts';

const WELCOME = '# Welcome\n\nThis folder is your vault.\n';
const SENTENCE = ' Herons wait beside the marmalade river.';
const LAST_WORDS = ' Goodnight.';

let quillo: Quillo | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
});

async function typeAtEnd(driver: WebDriver, text: string): Promise<void> {
  const paragraph = await driver.findElement(By.css('[data-document="welcome.md"] .ProseMirror p'));
  await paragraph.click();
  await driver.actions().sendKeys(Key.END, text).perform();
}

async function waitFor(what: string, ms: number, check: () => Promise<boolean>): Promise<void> {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms\n${quillo?.stderr() ?? ''}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The document whose editor holds the keyboard focus, or null.
const focusedNote = (driver: WebDriver) =>
  driver.executeScript<string | null>(
    () => document.activeElement?.closest('.ProseMirror')?.closest('[data-document]')?.getAttribute('data-document') ?? null,
  );

describe('quillo', () => {
  it('puts the keyboard in the note whenever a document opens: the first vault, open and a restart', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    const vault = join(home, 'Quillo');
    // Keys typed through the X server with no click first: they reach the note only when
    // the editor already holds the focus.
    const typed = async (id: string, word: string) => {
      await driver.wait(async () => (await focusedNote(driver)) === id, 10_000, `the focus in ${id}`);
      focusWindow();
      xdotool('type', '--delay', '30', word);
      await waitFor(`${word} in ${id}`, 10_000, async () => (await readFile(join(vault, id), 'utf8')).includes(word));
    };

    await createFirstVault(driver);
    await typed('welcome.md', 'Kestrel');

    // Another document, opened from the palette, whose field held the focus.
    await writeFile(join(vault, 'heron.md'), '# Heron\n\nGrey and patient.\n');
    await runFromPalette(driver, 'Heron', 'open:heron.md');
    await typed('heron.md', 'Egret');

    quillo.signal('SIGTERM');
    expect(await quillo.exited(20_000)).toBe(0);
    await quillo.stop({ keepHome: true });
    quillo = await startQuillo({}, {}, { home });
    const again = quillo.driver;
    await again.wait(until.elementLocated(By.css('[data-document] .ProseMirror')), 20_000);
    const reopened = (await again.findElement(By.css('[data-document]')).getAttribute('data-document')) ?? '';
    await again.wait(async () => (await focusedNote(again)) === reopened, 10_000, 'the focus after a restart');
    xdotool('type', '--delay', '30', 'Plover');
    await waitFor('Plover after the restart', 10_000, async () => (await readFile(join(vault, reopened), 'utf8')).includes('Plover'));
  });

  it('saves what is typed, finds it with the palette, and saves the last words when quit', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    const file = join(home, 'Quillo', 'welcome.md');
    const disk = () => readFile(file, 'utf8');

    // First launch: no vault is remembered, so the frame offers the one in the home folder.
    const create = await driver.wait(
      until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')),
      20_000,
    );
    await create.click();
    const editor = await driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror')), 20_000);
    expect(await editor.findElement(By.css('h1')).getText()).toBe('Welcome');
    expect(await editor.findElement(By.css('p')).getText()).toBe('This folder is your vault.');

    await typeAtEnd(driver, SENTENCE);
    await waitFor('the autosave', 10_000, async () => (await disk()).includes(SENTENCE.trim()));
    expect(await disk()).toBe(`# Welcome\n\nThis folder is your vault.${SENTENCE}\n`);
    await driver.wait(until.elementLocated(By.css('[role="status"][aria-label="All changes saved"]')), 10_000);

    // The back end's search finds the saved sentence.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    const field = await driver.wait(until.elementLocated(By.css('[role="dialog"] [role="combobox"]')), 5_000);
    await field.sendKeys('Marmalade');
    const hit = await driver.wait(until.elementLocated(By.css('[role="option"][data-id="open:welcome.md"]')), 10_000);
    expect(await hit.getText()).toContain('Open Welcome');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, 5_000);

    // Quitting right after typing: the close guard asks the page, which saves, then
    // lets the program end.
    await typeAtEnd(driver, LAST_WORDS);
    quillo.signal('SIGTERM');
    expect(await quillo.exited(20_000)).toBe(0);
    expect(await disk()).toBe(`# Welcome\n\nThis folder is your vault.${SENTENCE}${LAST_WORDS}\n`);
  });

  it('shows the conflict and keeps the outside text when another program saves twice while the user types', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    const file = join(home, 'Quillo', 'welcome.md');
    // Four seconds of typing, 20 keys a second, so autosaves fall before, between and
    // after the two outside saves, which come 100 ms apart one second in.
    const paragraph = await createFirstVault(driver);
    await paragraph.click();
    let keys = driver.actions().sendKeys(Key.END);
    for (const character of ' and the typing goes on and on while the other program saves'.padEnd(80, '.')) {
      keys = keys.sendKeys(character).pause(50);
    }
    const typing = keys.perform();
    const outside = '# Welcome\n\nRewritten by another program, second save.\n';
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await writeFile(file, '# Welcome\n\nRewritten by another program, first save.\n');
    await new Promise((resolve) => setTimeout(resolve, 100));
    await writeFile(file, outside);
    await typing;

    await driver.wait(until.elementLocated(By.xpath('//*[@role="alert"][contains(., "This file changed on disk.")]')), 30_000);
    expect(await readFile(file, 'utf8')).toBe(outside);
  });

  it('ends on SIGTERM with a conflict alert waiting, the typed words in the journal', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    const file = join(home, 'Quillo', 'welcome.md');
    const journal = join(home, 'Quillo', '.quillo', 'journal');
    await createFirstVault(driver);
    await typeAtEnd(driver, SENTENCE);
    // Handed to the session, not yet saved: the outside save meets unsaved edits. A save
    // that starts while the keys arrive (one is due every two seconds of typing) can take
    // the whole sentence first; then a few more words are typed, so the outside save
    // always meets words the file does not have.
    let typed = SENTENCE.trim();
    await new Promise((resolve) => setTimeout(resolve, 600));
    for (let more = 1; (await readFile(file, 'utf8')).includes(typed); ++more) {
      const words = ` Again ${more}.`;
      await driver.actions().sendKeys(words).perform();
      typed += words;
      await new Promise((resolve) => setTimeout(resolve, 600));
    }
    const outside = '# Welcome\n\nRewritten by another program.\n';
    await writeFile(file, outside);
    await driver.wait(until.elementLocated(By.xpath('//*[@role="alert"][contains(., "This file changed on disk.")]')), 30_000);
    await typeAtEnd(driver, LAST_WORDS);

    // Nobody answers the alert: the signal still ends the program, after the page put
    // what was typed in the journal.
    quillo.signal('SIGTERM');
    expect(await quillo.exited(10_000)).toBe(0);
    expect(quillo.stderr()).toContain('the page did not confirm closing');
    expect(await readFile(file, 'utf8')).toBe(outside);
    const entries = await Promise.all((await readdir(journal)).map((name) => readFile(join(journal, name), 'utf8')));
    expect(entries.some((entry) => entry.includes(`${typed}${LAST_WORDS}`))).toBe(true);
  });

  it('keeps every key typed at 5 ms a key right before the program is told to quit', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    const file = join(home, 'Quillo', 'welcome.md');
    const paragraph = await createFirstVault(driver);
    await paragraph.click();
    const typed = ' The quick brown fox jumps over the lazy dog, twice.';
    let keys = driver.actions().sendKeys(Key.END);
    for (const character of typed) keys = keys.sendKeys(character).pause(5);
    await keys.perform();
    quillo.signal('SIGTERM');
    expect(await quillo.exited(20_000)).toBe(0);
    expect(await readFile(file, 'utf8')).toBe(`# Welcome\n\nThis folder is your vault.${typed}\n`);
  });
});
