// Typing a sentence of 100 characters with real X keys (xdotool, 12 ms apart) at the end
// of a short note and of a 1 MB and a 5 MB Markdown note, on a quiet machine and with the
// program on one processor shared with a busy loop (half a processor): how long the page
// takes per key,
// when the last character is in the page and on disk, and how many whole-note
// serialisations (pushes), journal writes and saves the page started for those keys.
// Prints a Markdown table; the figures are kept in bench/RESULTS.md.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterEach, it } from 'vitest';
import { largeNote } from '../bench/largeNote.ts';
import { createFirstVault, focusWindow, startQuillo, xdotool, type Quillo } from './quillo.ts';

const SENTENCE = ' Herons wait beside the marmalade river while the ferry leaves the pier at dusk, slow and quiet now.';
const PAGE_BUDGET_MS = 180_000;
const DISK_BUDGET_MS = 60_000;
const CPU = availableParallelism() - 1;

let quillo: Quillo | undefined;
let busy: ChildProcess | undefined;
afterEach(async () => {
  busy?.kill('SIGKILL');
  await quillo?.stop();
  quillo = busy = undefined;
});

// Installed in the page: per key, the time from its keydown to the end of the frame that
// shows it; the gaps between ticks of a 5 ms timer (the longest task); the step timings.
const PROBE = `
  const w = window;
  w.quilloTimings = {};
  w.quilloShown = [];
  w.quilloGaps = [];
  document.addEventListener('keydown', () => {
    const start = performance.now();
    requestAnimationFrame(() => setTimeout(() => w.quilloShown.push(performance.now() - start), 0));
  }, true);
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    w.quilloGaps.push(now - last);
    last = now;
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
`;

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
const ms = (value: number) => `${value.toFixed(0)} ms`;
const rows: string[] = [];

async function typeInto(size: number, starved: boolean): Promise<void> {
  // A short note is the first paragraphs of the long one.
  const text = largeNote(size);
  const note = `${text.length > 2 * size ? text.slice(0, text.lastIndexOf('\n\n', size)) : text}\n\nLast line.\n`;
  quillo = await startQuillo({ 'Quillo/welcome.md': note }, {}, starved ? { cpu: CPU } : {});
  const { driver, home } = quillo;
  const file = join(home, 'Quillo', 'welcome.md');
  await createFirstVault(driver, 180_000);
  const editor = await driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror')), 60_000);
  await editor.click();
  focusWindow();
  xdotool('key', 'ctrl+End');
  const lastLine = () =>
    driver.executeScript<string>(() => document.querySelector('[data-document="welcome.md"] .ProseMirror')?.lastElementChild?.textContent ?? '');
  const caret = () => driver.executeScript<string>(() => getSelection()?.focusNode?.textContent ?? '');
  for (const end = Date.now() + 60_000; (await caret()) !== 'Last line.'; ) {
    if (Date.now() > end) throw new Error('the caret never reached the last line');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  // Let the opening's own work end before the keys.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  if (starved) busy = spawn('taskset', ['-c', String(CPU), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' });
  await driver.executeScript(PROBE);
  const typing = Date.now();
  xdotool('type', '--delay', '12', SENTENCE);
  const typed = Date.now();
  let inPage = NaN;
  let reached = 0;
  while (Date.now() - typed < PAGE_BUDGET_MS) {
    const line = await lastLine();
    reached = Math.max(0, line.length - 'Last line.'.length);
    if (line === `Last line.${SENTENCE}`) {
      inPage = Date.now() - typed;
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  let onDisk = NaN;
  while (Date.now() - typed < PAGE_BUDGET_MS + DISK_BUDGET_MS) {
    if ((await readFile(file, 'utf8')).includes(`Last line.${SENTENCE}`)) {
      onDisk = Date.now() - typed;
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const probe = (await driver.executeScript(
    'return { shown: window.quilloShown, gaps: window.quilloGaps, timings: window.quilloTimings };',
  )) as { shown: number[]; gaps: number[]; timings: Record<string, number[]> };
  const count = (step: string) => probe.timings[step]?.length ?? 0;
  const per100 = (n: number) => ((n * 100) / Math.max(1, reached)).toFixed(0);
  rows.push(
    `| ${note.length < 100_000 ? `${(note.length / 1e3).toFixed(0)} KB` : `${(note.length / 1e6).toFixed(1)} MB`} | ${starved ? 'half a core' : 'quiet'} | ${reached}/${SENTENCE.length} | ` +
      `${ms(quantile(probe.shown, 0.5))} / ${ms(quantile(probe.shown, 0.95))} | ${ms(Math.max(...probe.gaps) - 5)} | ` +
      `${s(typed - typing)} | ${Number.isNaN(inPage) ? `> ${s(PAGE_BUDGET_MS)}` : s(inPage)} | ` +
      `${Number.isNaN(onDisk) ? 'not yet' : s(onDisk)} | ${per100(count('push'))} | ${per100(count('journal: sending'))} | ${per100(count('save: sending'))} |`,
  );
  console.error(rows.at(-1));
}

// A short note first, on a quiet machine: what a key costs when the note's size does not
// matter.
const CASES: [number, boolean][] = [[20_000, false], [1_000_000, false], [1_000_000, true], [5_000_000, false], [5_000_000, true]];
for (const [size, starved] of CASES) {
  it(`types 100 characters into a ${size / 1e6} MB note${starved ? ' on half a core' : ''}`, async () => {
    await typeInto(size, starved);
  }, 900_000);
}

it('prints the table', () => {
  console.log(
    [
      `\nTyping ${SENTENCE.length} characters with xdotool (12 ms apart) at the end of a large note\n`,
      '| note | machine | keys in the page | key to the end of its frame p50 / p95 | longest task | keys sent in | last key to all in the page | last key to on disk | pushes per 100 keys | journal writes per 100 keys | saves per 100 keys |',
      '|---|---|---|---|---|---|---|---|---|---|---|',
      ...rows,
    ].join('\n'),
  );
});
