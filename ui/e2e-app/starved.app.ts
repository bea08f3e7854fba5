// The program on a starved machine: it and its web processes share one processor with a
// busy loop, as on a laptop busy with a build, while the writer works with real key
// presses and clicks through the X server. It stays up while the writer goes through
// Settings and the modes for minutes; a click made right after typing acts on everything
// typed; and a quit right after a sentence typed into a long note keeps the sentence.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clickWithX,
  focusWindow,
  runFromPalette,
  startQuillo,
  storeSecret,
  waitFor,
  xdotool,
  type Quillo,
  type StartOptions,
} from './quillo.ts';
import { button, enterWebsite } from './website.ts';

const WELCOME = { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' };
// The processor the program shares with the busy loop.
const CPU = availableParallelism() - 1;
const LOOP_MINUTES = Number(process.env.QUILLO_STARVED_MINUTES ?? '2');

let quillo: Quillo | undefined;
let busy: ChildProcess | undefined;
let server: Server | undefined;

afterEach(async () => {
  busy?.kill('SIGKILL');
  await quillo?.stop();
  if (server) await new Promise((resolve) => server!.close(resolve));
  quillo = busy = server = undefined;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the program on the one processor, and the busy loop beside it once the first
// vault is open (the start itself is not what is tried here).
async function startStarved(
  files: Record<string, string>,
  env: Record<string, string> = {},
  options: StartOptions = {},
): Promise<Quillo> {
  quillo = await startQuillo({ ...WELCOME, ...files }, env, { ...options, cpu: CPU });
  const create = await quillo.driver.wait(
    until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')),
    60_000,
  );
  await create.click();
  await quillo.driver.wait(until.elementLocated(By.css('[data-document] .ProseMirror')), 60_000);
  busy = spawn('taskset', ['-c', String(CPU), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' });
  return quillo;
}

describe('quillo on a starved processor', () => {
  it('stays up while the writer goes through Settings and the modes', async () => {
    await storeSecret('provider:anthropic', 'sk-ant-test');
    const run = await startStarved({}, {}, { keyring: true });
    focusWindow();
    const end = Date.now() + LOOP_MINUTES * 60_000;
    for (let round = 1; Date.now() < end; round++) {
      for (const key of ['ctrl+comma', 'Escape', 'ctrl+2', 'ctrl+1']) {
        xdotool('key', key);
        await sleep(250);
      }
      expect(await run.exited(0), `after ${round} rounds:\n${run.stderr()}`).toBe('running');
    }
    await run.driver.wait(until.elementLocated(By.css('[data-document] .ProseMirror')), 60_000);
    expect(await run.exited(0), run.stderr()).toBe('running');
  }, 10 * 60_000);

  it('imports the whole address typed right before "Import page" is clicked', async () => {
    const asked: string[] = [];
    server = createServer((request, response) => {
      asked.push(request.url ?? '');
      response
        .writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
        .end('<!doctype html><html><head><title>Harbour Walks</title></head><body><h1>Harbour Walks</h1></body></html>');
    });
    await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
    const host = 'walks.quillo.test';
    const port = (server.address() as { port: number }).port;
    const run = await startStarved({}, { QUILLO_AUTOMATION_FETCH_HOST: `${host}:${port}` });
    const { driver } = run;
    const workspace = await enterWebsite(driver);
    await waitFor('the page list', 60_000, async () => (await workspace.getAttribute('aria-busy')) === 'false', run);
    await driver.findElement(By.css('.website-pages-button')).click();
    const chooser = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Website pages"]')), 30_000);
    const field = await chooser.findElement(By.css('input[aria-label="Page URL"]'));
    const importPage = await chooser.findElement(button('Import page'));
    await clickWithX(driver, field);
    const address = `http://${host}/walks/harbour-walks-in-the-evening`;
    xdotool('type', '--delay', '5', address);
    await clickWithX(driver, importPage);
    await waitFor('the import', 60_000, async () => asked.length > 0, run);
    expect(asked[0]).toBe('/walks/harbour-walks-in-the-evening');
  });

  // Real keys into a 1 MB note on the shared processor: the page takes them all while
  // the note is written out only a few times meanwhile, and the program then ends with
  // the sentence on disk when told to quit or terminated.
  it.each(['ctrl+q', 'SIGTERM'])('takes a sentence typed into a 1 MB note, then ends on %s with it kept', async (end) => {
    const paragraph = 'The tide tables for the northern harbour are printed every spring. '.repeat(15);
    const note = `# Tides\n\n${`${paragraph}\n\n`.repeat(1_000)}Last line.\n`;
    const run = await startStarved({ 'Quillo/tides.md': note });
    const { driver } = run;
    const file = join(run.home, 'Quillo', 'tides.md');
    if ((await driver.findElements(By.css('[data-document="tides.md"] .ProseMirror'))).length === 0) {
      await runFromPalette(driver, 'tides', 'open:tides.md');
    }
    const lines = await driver.wait(until.elementLocated(By.css('[data-document="tides.md"] .ProseMirror')), 60_000);
    await lines.click();
    focusWindow();
    xdotool('key', 'ctrl+End');
    const lastLine = () => driver.executeScript<string>((editor: Element) => editor.lastElementChild?.textContent ?? '', lines);
    await waitFor('the caret at the end', 60_000, async () =>
      driver.executeScript<boolean>(() => getSelection()?.focusNode?.textContent === 'Last line.'),
    run);
    // The blocks far from the end are drawn as placeholders while the keys come.
    expect(await driver.executeScript<number>(() => document.querySelectorAll('.pm-far-block').length)).toBeGreaterThan(500);
    // The note written out, journalled and saved from here on.
    await driver.executeScript('window.quilloTimings = {}');
    const sentence = ' Herons wait beside the marmalade river while the ferry leaves the pier at dusk, slow and quiet now.';
    xdotool('type', '--delay', '12', sentence);
    await waitFor('the sentence in the page', 30_000, async () => (await lastLine()) === `Last line.${sentence}`, run);
    const timings = await driver.executeScript<Record<string, number[]>>('return window.quilloTimings');
    const wholeNote = ['push', 'journal: sending', 'save: sending'].map((step) => timings[step]?.length ?? 0);
    expect(wholeNote.reduce((a, b) => a + b), `pushes, journal writes, saves: ${wholeNote}`).toBeLessThanOrEqual(15);
    if (end === 'SIGTERM') run.signal('SIGTERM');
    else xdotool('key', end);
    expect(await run.exited(15_000), run.stderr()).toBe(0);
    expect(await readFile(file, 'utf8')).toBe(note.replace('Last line.\n', `Last line.${sentence}\n`));
  }, 5 * 60_000);

  it('keeps a sentence typed into a long note right before Ctrl+Q', async () => {
    const paragraph = 'The tide tables for the northern harbour are printed every spring. '.repeat(15);
    const note = `# Tides\n\n${`${paragraph}\n\n`.repeat(1_000)}Last line.\n`;
    const run = await startStarved({ 'Quillo/tides.md': note });
    const { driver } = run;
    const file = join(run.home, 'Quillo', 'tides.md');
    const open = await driver.findElements(By.css('[data-document="tides.md"] .ProseMirror'));
    if (open.length === 0) await runFromPalette(driver, 'tides', 'open:tides.md');
    const lines = await driver.wait(until.elementLocated(By.css('[data-document="tides.md"] .ProseMirror')), 60_000);
    await lines.click();
    focusWindow();
    xdotool('key', 'ctrl+End');
    await waitFor('the caret at the end', 60_000, async () =>
      driver.executeScript<boolean>(() => getSelection()?.focusNode?.textContent === 'Last line.'),
    run);
    // Each key holds the page's thread a quarter of a second longer, as a slower machine
    // does: the page takes the sentence for longer than any fixed wait would allow.
    await driver.executeScript(() => {
      window.addEventListener(
        'keydown',
        () => {
          const end = performance.now() + 250;
          while (performance.now() < end);
        },
        true,
      );
    });
    const sentence = ' Herons wait beside the marmalade river today.';
    xdotool('type', '--delay', '5', sentence);
    xdotool('key', 'ctrl+q');
    expect(await run.exited(120_000), run.stderr()).toBe(0);
    expect(await readFile(file, 'utf8')).toBe(note.replace('Last line.\n', `Last line.${sentence}\n`));
  });
});
