// Real key presses through the X server (xdotool, past WebDriver's own typing) in the real
// program: nothing typed is lost and the file stays as the screen shows it. A list typed
// and left at 12 ms a key is saved as a list and a paragraph; words typed just before
// another program saves the document make the conflict alert with both texts kept;
// clean quits leave nothing in the recovery journal for the next start to offer; and a
// sentence typed into a page that is behind with its keys is saved whole when the program
// is told to end at once.
import { spawn } from 'node:child_process';
import { readdir, readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, focusWindow, startQuillo, waitFor, xdotool, type Quillo } from './quillo.ts';

const WELCOME = '# Welcome\n\nThis folder is your vault.\n';

let quillo: Quillo | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Types the text 12 ms a key in a running xdotool (bounded in time); settles when it ends.
function typeInBackground(text: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const typing = spawn('xdotool', ['type', '--delay', '12', text], { stdio: 'ignore' });
    const timer = setTimeout(() => typing.kill('SIGKILL'), 20_000);
    typing.once('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`xdotool type ended with ${code}`));
    });
  });
}

// The top-level blocks the editor shows, as tag names and texts.
const shownBlocks = (quillo: Quillo) =>
  quillo.driver.executeScript<string[]>(() =>
    [...document.querySelectorAll('[data-document="welcome.md"] .ProseMirror > *')].map(
      (element) => `${element.tagName.toLowerCase()}:${(element.textContent ?? '').trim()}`,
    ),
  );

async function start(): Promise<{ quillo: Quillo; file: string }> {
  quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
  const paragraph = await createFirstVault(quillo.driver);
  await paragraph.click();
  focusWindow();
  return { quillo, file: join(quillo.home, 'Quillo', 'welcome.md') };
}

const saved = (quillo: Quillo) =>
  quillo.driver.wait(until.elementLocated(By.css('[role="status"][aria-label="All changes saved"]')), 10_000);

describe('typing with real key presses in quillo', () => {
  it('saves a list typed and left at 12 ms a key as the list and paragraph on screen', async () => {
    const { quillo, file } = await start();
    // Three times over, each from the end of the note after a pause, 12 ms between key
    // presses: End, Enter, "- one", Enter, "two", Enter, Enter, "after"; the last two
    // times with a pause after the two Enters, so that the editor hands over the empty
    // line it shows below the list before "after" is typed.
    const letters = (word: string) => [...word];
    for (let round = 0; round < 3; round++) {
      xdotool('key', '--delay', '12', 'ctrl+End', 'Return', 'minus', 'space', ...letters('one'), 'Return',
        ...letters('two'), 'Return', 'Return');
      if (round > 0) await sleep(400);
      xdotool('key', '--delay', '12', ...letters('after'));
      await sleep(700);
    }
    await waitFor('the save', 10_000, async () => (await readFile(file, 'utf8')).endsWith('after\n'), quillo);
    await saved(quillo);
    const listAndParagraph = '\n\n* one\n\n* two\n\nafter';
    expect(await readFile(file, 'utf8')).toBe(`${WELCOME.trimEnd()}${listAndParagraph.repeat(3)}\n`);
    expect(await shownBlocks(quillo)).toEqual([
      'h1:Welcome',
      'p:This folder is your vault.',
      ...Array.from({ length: 3 }, () => ['ul:onetwo', 'p:after']).flat(),
    ]);
  });

  it('turns words typed just before another program saves into the conflict alert, both texts kept', async () => {
    const { quillo, file } = await start();
    xdotool('key', 'End');
    // The first key is handed over and saved at once; the keys that follow 12 ms apart
    // wait in the editor while another program saves by rename.
    const outside = '# Welcome\n\nRewritten by another program.\n';
    await sleep(2500);
    const typing = typeInBackground(' Words typed at once, while the other program saves.');
    await sleep(300);
    await writeFile(`${file}.tmp`, outside);
    await rename(`${file}.tmp`, file);
    await typing;

    await quillo.driver.wait(
      until.elementLocated(By.xpath('//*[@role="alert"][contains(., "This file changed on disk.")]')),
      30_000,
    );
    // Every key typed stays in the editor (the last ones may still be on their way).
    const typed = ['h1:Welcome', 'p:This folder is your vault. Words typed at once, while the other program saves.'];
    await waitFor('the typed words', 5_000, async () => JSON.stringify(await shownBlocks(quillo)) === JSON.stringify(typed), quillo);
    await sleep(2500);
    expect(await shownBlocks(quillo)).toEqual(typed);
    expect(await readFile(file, 'utf8')).toBe(outside);
  });

  // Each key holds the page's thread 30 ms longer, as a loaded machine or a long note
  // does, and the program is told to end right after a sentence is typed, with keys still
  // on their way to the page: whichever way it ends, the whole sentence is on disk.
  it.each(['ctrl+q', 'ctrl+w', 'SIGTERM'])('saves a sentence typed into a busy page before %s', async (road) => {
    const { quillo, file } = await start();
    xdotool('key', 'End');
    await waitFor('the caret at the end', 5_000, async () =>
      quillo.driver.executeScript<boolean>(() => {
        const selection = getSelection();
        return selection?.focusNode?.textContent === 'This folder is your vault.' && selection.focusOffset === 26;
      }),
    );
    const sentence = ' Herons wait beside the marmalade river today.';
    await quillo.driver.executeScript(() => {
      window.addEventListener(
        'keydown',
        () => {
          const end = performance.now() + 30;
          while (performance.now() < end);
        },
        true,
      );
    });
    xdotool('type', '--delay', '5', sentence);
    if (road === 'SIGTERM') quillo.signal('SIGTERM');
    else xdotool('key', road);
    expect(await quillo.exited(20_000)).toBe(0);
    expect(await readFile(file, 'utf8')).toBe(`# Welcome\n\nThis folder is your vault.${sentence}\n`);
  });

  it('leaves no journal entry after a clean quit, and the next start offers nothing', async () => {
    const first = await start();
    const { file } = first;
    const home = first.quillo.home;
    const journal = join(home, 'Quillo', '.quillo', 'journal');
    // Each key is handed over at once: the first one is journalled and saved at once,
    // the next two start the timers again, and the last one comes when a save is due but
    // the journal is not.
    xdotool('key', 'End');
    await sleep(2500);
    for (const [key, pause] of [['A', 600], ['B', 600], ['C', 1000], ['D', 0]] as const) {
      xdotool('type', key);
      await sleep(pause);
    }
    await waitFor('the save', 10_000, async () => (await readFile(file, 'utf8')).includes('ABCD'), first.quillo);
    await saved(first.quillo);
    await sleep(1000);
    expect(await readdir(journal)).toEqual([]);

    xdotool('key', 'ctrl+q');
    expect(await first.quillo.exited(20_000)).toBe(0);
    expect(await readdir(journal)).toEqual([]);
    await first.quillo.stop({ keepHome: true });

    quillo = await startQuillo({}, {}, { home });
    // The page opens a document only once it knows what the journal holds, and shows a
    // recovery alert together with the document: none now means none will come.
    await quillo.driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror p')), 20_000);
    const alerts = await quillo.driver.findElements(
      By.xpath('//*[contains(., "Recovered unsaved changes from your last session.")]'),
    );
    expect(alerts).toEqual([]);
    expect(await readFile(file, 'utf8')).toBe('# Welcome\n\nThis folder is your vault.ABCD\n');
  });
});
