// Typing into a 1 MB Markdown document in the real program: how long a key takes to
// reach the screen, the longest stretch the page's thread was busy, what a push
// (serialising the document and handing it to the session), a journal write and a
// save cost, and how long the program takes to end once told to quit right after
// typing. The document is the package notes the front end installs, repeated up to
// 1 MB; ten keys a second are typed for ten seconds into a paragraph in the middle.
// Also the engine's cost of a caret move alone, in the note and in a small editable.
// Prints a Markdown table; the figures are kept in bench/RESULTS.md.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { afterAll, expect, it } from 'vitest';
import { largeNote } from '../bench/largeNote.ts';
import { createFirstVault, startQuillo, type Quillo } from './quillo.ts';

const KEYS = 100;
const KEY_GAP_MS = 100;
const TYPING_BUDGET_MS = 60_000;

let quillo: Quillo | undefined;
afterAll(async () => quillo?.stop());

// Installed in the page: for each key press, the time until the editor has taken the
// typed text (a microtask queued at the input event runs after ProseMirror's mutation
// observer has read it), until the frame that shows it starts (its animation frame
// callbacks) and until that frame ends (a zero-delay timer set in the frame: the
// engine lays out and paints right after the callbacks, in the same task; a message
// on a MessageChannel arrived about 9 ms later than that timer in this web view).
// Also the gaps between ticks of a 5 ms timer (a gap is the longest task plus the
// timer's own delay), and the step timings the front end records.
const PROBE = `
  const w = window;
  w.quilloTimings = {};
  w.quilloKeys = { taken: [], frame: [], shown: [] };
  w.quilloGaps = [];
  let key = null;
  document.addEventListener('keydown', () => {
    const start = performance.now();
    key = start;
    requestAnimationFrame(() => {
      w.quilloKeys.frame.push(performance.now() - start);
      setTimeout(() => w.quilloKeys.shown.push(performance.now() - start), 0);
    });
  }, true);
  document.addEventListener('input', () => {
    const start = key;
    key = null;
    if (start !== null) queueMicrotask(() => w.quilloKeys.taken.push(performance.now() - start));
  }, true);
  let last = performance.now();
  w.quilloTicking = true;
  const tick = () => {
    const now = performance.now();
    w.quilloGaps.push(now - last);
    last = now;
    if (w.quilloTicking) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
`;

// The engine's work in the frame after the caret moves (no text changed), five places
// in a paragraph in the middle of the note and then in a small editable added to the
// same page: the layout is brought up to date first, so the frame holds what the move
// itself costs. Answers the medians of ten moves each.
const CARET = `
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const start = performance.now();
    setTimeout(() => resolve(performance.now() - start), 0);
  }));
  const firstText = (element) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    return walker.nextNode();
  };
  const moves = async (host, text) => {
    host.focus();
    await frame();
    const times = [];
    for (let i = 0; i < 10; ++i) {
      getSelection().collapse(text, Math.min(text.length, 3 + (i % 5)));
      void document.body.offsetHeight;
      times.push(await frame());
      await frame();
    }
    times.sort((a, b) => a - b);
    return times[5];
  };
  (async () => {
    const editor = document.querySelector('[data-document="welcome.md"] .ProseMirror');
    const paragraphs = editor.querySelectorAll('p');
    const paragraph = paragraphs[Math.floor(paragraphs.length / 2)];
    paragraph.scrollIntoView({ block: 'center' });
    const note = await moves(editor, firstText(paragraph));
    const small = document.createElement('div');
    small.contentEditable = 'true';
    small.style.cssText = 'position: fixed; top: 8px; left: 8px; width: 300px; background: white; z-index: 99';
    small.textContent = 'A small editable with a few words in it.';
    document.body.append(small);
    const alone = await moves(small, small.firstChild);
    small.remove();
    done({ note, alone });
  })();
`;

interface Probe {
  keys: { taken: number[]; frame: number[]; shown: number[] };
  gaps: number[];
  timings: Record<string, number[]>;
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;

function row(what: string, target: string, values: number[] | undefined): string {
  if (!values?.length) return `| ${what} | ${target} | 0 | - | - | - |`;
  return `| ${what} | ${target} | ${values.length} | ${ms(quantile(values, 0.5))} | ${ms(quantile(values, 0.95))} | ${ms(Math.max(...values))} |`;
}

// A step's counts (blocks gone through), not times.
function counts(what: string, values: number[]): string {
  return `| ${what} (count) | | ${values.length} | ${quantile(values, 0.5)} | ${quantile(values, 0.95)} | ${Math.max(...values)} |`;
}

it('types into a 1 MB Markdown document', async () => {
  const began = Date.now();
  const step = (what: string) => console.error(`[${((Date.now() - began) / 1000).toFixed(1)} s] ${what}`);
  const text = largeNote(1_000_000);
  quillo = await startQuillo({ 'Quillo/welcome.md': text });
  const { driver, home } = quillo;
  const file = join(home, 'Quillo', 'welcome.md');

  const opening = Date.now();
  await createFirstVault(driver, 120_000);
  const opened = Date.now() - opening;
  step('document shown');

  const caret = (await driver.executeAsyncScript(CARET)) as { note: number; alone: number };
  await driver.executeScript(PROBE);
  const middle = await driver.executeScript<import('selenium-webdriver').WebElement>(`
    const paragraphs = document.querySelectorAll('[data-document="welcome.md"] .ProseMirror p');
    const paragraph = paragraphs[Math.floor(paragraphs.length / 2)];
    paragraph.scrollIntoView({ block: 'center' });
    return paragraph;
  `);
  await middle.click();
  step('typing');
  await driver.executeScript('window.quilloGaps.length = 0');
  await driver.actions().sendKeys(Key.END).perform();
  // One key at a time on a fixed beat, each sent once the one before was taken; a
  // page too slow for the beat gets fewer keys within the time allowed.
  const typing = Date.now();
  const sent: number[] = [];
  for (let i = 0; i < KEYS && Date.now() - typing < TYPING_BUDGET_MS; ++i) {
    const wait = typing + i * KEY_GAP_MS - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    const start = Date.now();
    await driver.actions().sendKeys(i % 10 === 9 ? ' ' : 'x').perform();
    sent.push(Date.now() - start);
  }
  const typedFor = Date.now() - typing;
  step(`typed ${sent.length} keys in ${typedFor} ms; waiting for the save`);
  await driver.wait(until.elementLocated(By.css('[role="status"][aria-label="All changes saved"]')), 180_000);
  const probe = (await driver.executeScript(`
    window.quilloTicking = false;
    return { keys: window.quilloKeys, gaps: window.quilloGaps, timings: window.quilloTimings };
  `)) as Probe;

  step('saved');
  // Told to quit right after a few more keys: the close handshake saves them first.
  await driver.actions().sendKeys('yyy').perform();
  const quitting = Date.now();
  quillo.signal('SIGTERM');
  const status = await quillo.exited(60_000);
  const closed = Date.now() - quitting;
  expect(status).toBe(0);
  expect(await readFile(file, 'utf8')).toContain('yyy');

  const longest = Math.max(...probe.gaps) - 5;
  const long = probe.gaps.filter((gap) => gap - 5 > 50).length;
  console.log(
    [
      `\nTyping into a 1 MB Markdown document (${text.length} characters): ${sent.length} keys sent in ${ms(typedFor)}, one every ${KEY_GAP_MS} ms or once the one before was taken\n`,
      '| measure | target | count | p50 | p95 | max |',
      '|---|---|---|---|---|---|',
      row('key press to the end of its frame', 'p95 ≤ 16 ms', probe.keys.shown),
      row('of which until the editor has taken the text', '', probe.keys.taken),
      row('of which until its frame starts', '', probe.keys.frame),
      row('one key sent through WebDriver until taken', '', sent),
      `| the frame after a caret move in the note (median of 10) | | 10 | ${ms(caret.note)} | | |`,
      `| the same in a small editable on the same page | | 10 | ${ms(caret.alone)} | | |`,
      `| longest task on the page's thread while typing | ≤ 50 ms | ${long} over 50 ms | | | ${ms(longest)} |`,
      row('push: serialise and hand to the session', '≤ 50 ms with the journal', probe.timings.push),
      row('journal write (through the bridge)', '', probe.timings.journal),
      row('save: write_doc through the bridge, index update included', '≤ 30 ms', probe.timings.save),
      ...Object.entries(probe.timings)
        .filter(([step]) => step.includes(': '))
        .map(([step, values]) => (step.includes('blocks') || step.includes('body') ? counts(step, values) : row(step, '', values))),
      `| close: told to quit to the program's end, last keys saved | ≤ 1 s | 1 | | | ${ms(closed)} |`,
      `| opening: vault created to the document shown | | 1 | | | ${ms(opened)} |`,
    ].join('\n'),
  );
});
