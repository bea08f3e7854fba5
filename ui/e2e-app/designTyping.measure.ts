// Typing in the design view of a large page while it autosaves. The page is made here: a
// 5 MB HTML file of 300 sections (a heading, a paragraph with a link and an emphasis,
// decorative markup) and 30 photographs of noise inlined as PNG data addresses, imported
// through the workspace's "Import HTML" as a writer would. Letters are then typed through
// the X server (xdotool) into a paragraph of the editable design, ten a second for about
// 20 s, while the workspace saves as it does every 2 s of typing.
//
// Timed in the page (the workspace's own thread, which the design frame shares):
//   - stalls: the gaps of a 5 ms timer (a gap is the longest task plus the timer's delay);
//   - a trivial command's round trip (`state_read`), called every 250 ms;
//   - each save cycle, from the state "Saving…" to the next settled state;
//   - how often the preview was built again ("Rendering page…").
// Prints a Markdown table; the figures are kept in bench/RESULTS.md.
// QUILLO_MEASURE_SECONDS changes the typing time (20). QUILLO_MEASURE_PERF=<file> also
// samples the web process with `perf record` while the letters are typed (the report:
// `perf report -i <file> --sort comm,dso,sym`).
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { By, until } from 'selenium-webdriver';
import { afterAll, expect, it } from 'vitest';
import { createFirstVault, focusWindow, startQuillo, waitFor, xdotool, type Quillo } from './quillo.ts';
import { enterWebsite, handOverHtml, importHtml, stateText } from './website.ts';

const SECONDS = Number(process.env.QUILLO_MEASURE_SECONDS ?? 20);
const SECTIONS = 300;
const IMAGES = 30;

let quillo: Quillo | undefined;
afterAll(async () => quillo?.stop());

// ---- the page ----

const CRC = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A PNG of noise (it does not compress), seeded.
function noisePng(size: number, seed: number): Buffer {
  let state = seed >>> 0;
  const next = () => ((state = (Math.imul(state, 1664525) + 1013904223) >>> 0) >>> 24);
  const rows: Buffer[] = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let i = 1; i < row.length; i++) row[i] = next();
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function largePage(): string {
  const words = 'harbor bread oven morning rye spelt wheat loaf crust flour water salt yeast baker street open'.split(' ');
  const sentence = (n: number) =>
    Array.from({ length: 12 }, (_, k) => words[(n * 7 + k * 3) % words.length]).join(' ');
  const sections: string[] = [];
  for (let s = 0; s < SECTIONS; s++) {
    const text = Array.from({ length: 4 }, (_, k) => sentence(s + k)).join('. ');
    const image = s < IMAGES ? `<img alt="Photo ${s}" width="160" height="160" src="data:image/png;base64,${noisePng(160, s + 1).toString('base64')}">` : '';
    const decoration = Array.from(
      { length: 40 },
      (_, k) => `<div class="deco deco-${k % 7}"><span class="dot" data-k="${k}"></span><span class="bar">${words[k % words.length]}</span></div>`,
    ).join('');
    sections.push(
      `<section class="block" id="s${s}"><div class="wrap"><h2>Section ${s} ${words[s % words.length]}</h2>` +
        `<p>${text}, with <a href="/s${s}">a link</a> and <em>an emphasis</em> in it.</p>${image}` +
        `<div class="decorations">${decoration}</div></div></section>`,
    );
  }
  const style =
    'body{font-family:sans-serif;margin:0}.block{padding:32px;border-bottom:1px solid #ddd}.wrap{max-width:960px;margin:auto}' +
    '.deco{display:inline-block;margin:2px}.dot{display:inline-block;width:6px;height:6px;border-radius:3px;background:#c96}' +
    '.bar{font-size:10px;color:#999}' +
    Array.from({ length: 7 }, (_, k) => `.deco-${k}{opacity:${0.4 + k / 20}}`).join('');
  return `<!doctype html><html><head><title>Large bakery page</title><style>${style}</style></head><body>${sections.join('')}</body></html>`;
}

// ---- processor time of the page's process ----

// The web process that shows the page: the one whose HOME is the program's.
function webProcess(home: string): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

// User and system time, in ms, of the process's main thread (the page's) and of the whole process.
function processorTime(pid: number): { thread: number; process: number } {
  const ticks = (stat: string) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
  };
  return { thread: ticks(readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')), process: ticks(readFileSync(`/proc/${pid}/stat`, 'utf8')) };
}

// ---- the probe in the page ----

const PROBE = `
  const probe = (window.quilloTyping = { gaps: [], calls: [], saves: [], renders: 0, stalls: [], stop: false });
  const timings = (window.quilloTimings = {});
  const seen = {};
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const gap = now - last;
    probe.gaps.push(gap);
    last = now;
    // The steps the page timed since the last tick, beside a stall.
    const steps = [];
    for (const [step, values] of Object.entries(timings)) {
      const from = seen[step] ?? 0;
      if (values.length > from && gap > 50) steps.push(step + ' ' + values.slice(from).map(Math.round).join('+'));
      seen[step] = values.length;
    }
    if (gap > 50) probe.stalls.push(Math.round(gap) + ' ms: ' + steps.join(', '));
    if (!probe.stop) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  const call = () => {
    if (probe.stop) return;
    const start = performance.now();
    window.__QUILLO__.invoke('state_read', { key: 'measure-probe' }).then(
      () => probe.calls.push(performance.now() - start),
      () => probe.calls.push(performance.now() - start));
    setTimeout(call, 250);
  };
  call();
  const state = document.querySelector('.website-state');
  let savingSince = null;
  new MutationObserver(() => {
    const text = state.getAttribute('data-state-text');
    if (text === 'Rendering page…') probe.renders++;
    if (text === 'Saving…' && savingSince === null) savingSince = performance.now();
    else if (text !== 'Saving…' && savingSince !== null) {
      probe.saves.push(performance.now() - savingSince);
      savingSince = null;
    }
  }).observe(state, { attributes: true, attributeFilter: ['data-state-text'] });
`;

// In the design frame, per key: the engine's edit (key down to the input event, the text
// put in and the caret laid out), the layout the edit left (forced in the input event), and
// the frame's next rendering update (from its animation frame to the first task after it:
// style, layout, the layers' update and painting).
const KEY_PROBE = `
  const keys = (window.quilloKeys = { edit: [], layout: [], update: [] });
  let down = null;
  document.addEventListener('keydown', () => { down = performance.now(); }, true);
  document.addEventListener('input', () => {
    const start = performance.now();
    if (down !== null) keys.edit.push(start - down);
    down = null;
    void document.body.offsetHeight;
    keys.layout.push(performance.now() - start);
    requestAnimationFrame(() => {
      const frame = performance.now();
      setTimeout(() => keys.update.push(performance.now() - frame), 0);
    });
  }, true);
`;

interface Probe {
  stalls: string[];
  timings: Record<string, number[]>;
  gaps: number[];
  calls: number[];
  saves: number[];
  renders: number;
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? Number.NaN;
};
const ms = (value: number) => (Number.isNaN(value) ? '-' : `${Math.round(value)} ms`);
const row = (what: string, values: number[], note = '') =>
  `| ${what} | ${values.length} | ${ms(quantile(values, 0.5))} | ${ms(quantile(values, 0.95))} | ${ms(values.length ? Math.max(...values) : Number.NaN)} | ${note} |`;

it('measures typing in the design view of a large page', async () => {
  quillo = await startQuillo({ 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' });
  const { driver } = quillo;
  await createFirstVault(driver);
  const workspace = await enterWebsite(driver);
  await waitFor('the page list', 30_000, async () => (await workspace.getAttribute('aria-busy')) === 'false', quillo);
  const html = largePage();
  await writeFile(join(quillo.home, 'large-page.html'), html);
  await handOverHtml(driver, html);
  // The page's thread while the page is imported and shown: the gaps of a 5 ms timer.
  await driver.executeScript(`
    const timings = (window.quilloTimings = {});
    const gaps = (window.quilloImportGaps = []);
    const stalls = (window.quilloImportStalls = []);
    const seen = {};
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      gaps.push(now - last);
      // The steps timed since the last tick, beside a task over 100 ms.
      const steps = [];
      for (const [step, values] of Object.entries(timings)) {
        const from = seen[step] ?? 0;
        if (values.length > from) steps.push(step + ' ' + values.slice(from).map(Math.round).join('+'));
        seen[step] = values.length;
      }
      if (now - last > 105) stalls.push(Math.round(now - last - 5) + ' ms: ' + steps.join(', '));
      last = now;
      if (!window.quilloImportDone) setTimeout(tick, 5);
    };
    setTimeout(tick, 5);
  `);
  const importing = Date.now();
  await importHtml(driver);
  await waitFor('the imported page', 120_000, async () => (await stateText(driver)) === 'Saved locally', quillo);
  const imported = Date.now() - importing;

  // The first paragraph of the editable design.
  const frame = await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 60_000);
  // Inert (the attribute as WebDriver reads it) until the preview reported ready.
  await waitFor('the design shown', 120_000, async () => ['false', null].includes(await frame.getAttribute('inert')), quillo);
  const [importGaps, importSteps, importStallSteps] = await driver.executeScript<[number[], Record<string, number[]>, string[]]>(
    'window.quilloImportDone = true; return [window.quilloImportGaps, window.quilloTimings, window.quilloImportStalls];',
  );
  const importStalls = importGaps.map((gap) => gap - 5).filter((gap) => gap > 100);
  await driver.switchTo().frame(frame);
  const paragraph = await driver.wait(until.elementLocated(By.css('p[contenteditable="plaintext-only"]')), 120_000);
  await paragraph.click();
  await driver.executeScript(KEY_PROBE);
  await driver.switchTo().defaultContent();
  focusWindow();
  xdotool('key', '--clearmodifiers', 'End');

  const pid = webProcess(quillo.home);
  const perfFile = process.env.QUILLO_MEASURE_PERF;
  const perf =
    perfFile && pid !== null
      ? spawn('perf', ['record', '-F', '499', '-g', '-p', String(pid), '-o', perfFile], { stdio: 'ignore' })
      : null;
  const cpuBefore = pid === null ? null : processorTime(pid);
  await driver.executeScript(PROBE);
  const started = Date.now();
  const load = loadavg()[0]!;
  // Ten letters a second, in runs of four seconds (xdotool's wait is bounded).
  while (Date.now() - started < SECONDS * 1000) xdotool('type', '--delay', '100', ' more words typed here, letter by letter.'.slice(0, 40));
  const typed = Date.now() - started;
  const cpuAfter = pid === null ? null : processorTime(pid);
  if (perf) {
    const ended = new Promise((resolve) => perf.once('exit', resolve));
    perf.kill('SIGINT');
    await ended;
  }
  await waitFor('the page saved', 120_000, async () => (await stateText(driver)) === 'Saved locally', quillo);
  const probe = await driver.executeScript<Probe>('window.quilloTyping.stop = true; return { ...window.quilloTyping, timings: window.quilloTimings };');
  expect(probe.gaps.length).toBeGreaterThan(0);
  await driver.switchTo().frame(frame);
  const keys = await driver.executeScript<Record<string, number[]>>('return window.quilloKeys;');
  // The page's blocks the design view lets the engine leave unrendered off screen.
  const contained = await driver.executeScript<number>(`return document.querySelectorAll('body [style*="content-visibility"]').length;`);
  await driver.switchTo().defaultContent();

  const stalls = probe.gaps.filter((gap) => gap > 100);
  console.log(
    [
      `\nTyping in the design view of a large page (${(html.length / 1e6).toFixed(1)} MB of HTML, ${IMAGES} images) for ${SECONDS} s; load average ${load.toFixed(1)} at the start\n`,
      '| measure (page clock) | count | p50 | p95 | max | note |',
      '|---|---|---|---|---|---|',
      `| import: "Import HTML" to "Saved locally" | 1 | | | ${ms(imported)} | |`,
      row('import until the design is shown: tasks over 100 ms', importStalls, `longest ${ms(Math.max(...importGaps) - 5)}`),
      ...Object.entries(importSteps)
        .filter(([step]) => step.startsWith('import: ') || step === 'design: preview built')
        .map(([step, values]) => row(step, values)),
      row('timer gaps over 100 ms (stalls)', stalls, `${probe.gaps.filter((gap) => gap > 50).length} over 50 ms`),
      row('`state_read` round trip', probe.calls),
      row('save cycle ("Saving…" to settled)', probe.saves),
      `| preview built again ("Rendering page…") | ${probe.renders} | | | | |`,
      `| blocks left unrendered off screen | ${contained} | | | | |`,
      cpuBefore && cpuAfter
        ? `| processor time while typing (${(typed / 1000).toFixed(1)} s): the page's thread / the web process | | ${ms(cpuAfter.thread - cpuBefore.thread)} | | ${ms(cpuAfter.process - cpuBefore.process)} | |`
        : '| processor time | | - | | - | web process not found |',
      ...Object.entries(probe.timings)
        .sort(([a], [b]) => a.localeCompare(b))
        .map(([step, values]) => row(`step: ${step}`, values, `total ${ms(values.reduce((a, b) => a + b, 0))}`)),
      ...Object.entries(keys).map(([step, values]) => row(`key in the frame: ${step}`, values, `total ${ms(values.reduce((a, b) => a + b, 0))}`)),
      '',
      'Tasks over 100 ms of the import and the steps timed in them:',
      ...importStallSteps.map((stall) => `- ${stall}`),
      '',
      'Timer gaps over 50 ms and the steps timed in them:',
      ...probe.stalls.map((stall) => `- ${stall}`),
    ].join('\n'),
  );
});
