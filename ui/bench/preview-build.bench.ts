// @vitest-environment node
// The preview document of a page at the limits: a 2 MB source with 500 targets, 100
// style sheets (50 linked, 50 inline) and 128 embedded assets, each named once. It is
// built on page opens and revision changes. Run by hand with
// `npx vitest bench bench/preview-build.bench.ts --run` (in ui/); the figures are in
// bench/RESULTS.md. Target on one core: 300 ms.
//
// The builder makes no DOM nodes, so it is measured without a DOM implementation: the
// engine's own base64, text encoding and URL parsing, as in the web view. Only the page
// record is made with one (jsdom, where the web view uses its own document).
import { JSDOM } from 'jsdom';
import { parse } from 'parse5';
import { bench, describe } from 'vitest';
import type { WebsiteDesignPackage } from '../src/backend/areas/website';
import { bytesToBase64 } from '../src/backend/base64';
import { newPageRecord } from '../src/website/model';
import { buildPreview } from '../src/website/preview/build';
import { parseDocument } from '../src/website/preview/tree';
import { paragraph } from './pageText';

const TARGETS = 500;
const SHEETS = 100;
const ASSETS = 128;
const SOURCE_BYTES = 2 * 1024 * 1024;
const URL = 'https://example.com/';

// A small valid PNG (its signature and some bytes) per asset.
const png = (i: number) => {
  const bytes = new Uint8Array(2048);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  bytes[100] = i;
  return `data:image/png;base64,${bytesToBase64(bytes)}`;
};

function sourceHtml(): string {
  const head: string[] = ['<title>Limits</title>'];
  for (let s = 0; s < SHEETS / 2; s++) head.push(`<link rel="stylesheet" href="/css/${s}.css">`);
  for (let s = 0; s < SHEETS / 2; s++) {
    head.push(`<style>.s${s}{color:red;background:url(/img/${s}.png)}.reveal-${s}{opacity:0;transition:opacity 1s}.reveal-${s}.in-view{opacity:1}</style>`);
  }
  const blocks: string[] = [];
  for (let i = 0; i < TARGETS; i++) {
    const image = i < ASSETS - SHEETS / 2 ? `<img src="/img/${SHEETS / 2 + i}.png" alt="">` : '';
    blocks.push(`<section class="block reveal-${i % 50}"><div class="inner" style="color:#333"><p class="copy">${paragraph(i)}</p>${image}</div></section>`);
  }
  let html = `<!doctype html><html><head>${head.join('')}</head><body>${blocks.join('\n')}`;
  const filler = `<div class="decor" data-x="${'y'.repeat(200)}" onclick="x()"><span></span><svg viewBox="0 0 2 2"><path d="M0 0L1 1"/></svg></div>\n`;
  while (new TextEncoder().encode(html).length < SOURCE_BYTES - filler.length) html += filler;
  return `${html}</body></html>`;
}

const html = sourceHtml();
const design: WebsiteDesignPackage = {
  version: 1,
  captured_at: 0,
  assets: Array.from({ length: ASSETS }, (_, i) => ({ url: `${URL}img/${i}.png`, mime_type: 'image/png', data_url: png(i) })),
  stylesheets: [
    ...Array.from({ length: SHEETS / 2 }, (_, s) => ({ url: `${URL}css/${s}.css`, css: `.c${s}{margin:0}`.repeat(200) })),
    ...Array.from({ length: SHEETS / 2 }, (_, s) => ({ url: `quillo-inline:${s}`, css: `.s${s}{color:red}` })),
  ],
  warnings: [],
};
const dom = new JSDOM('');
Object.assign(globalThis, { document: dom.window.document });
const page = { ...(await newPageRecord({ url: URL, html, fetched_at: 0 }, 'limits')), design };
Reflect.deleteProperty(globalThis, 'document');
const identity = { token: '0123456789abcdef0123456789abcdef', page: page.id, revision: 0 };
const built = buildPreview(page, identity, { script: '() => {}' });

console.log(
  `page: ${new TextEncoder().encode(html).length} bytes of source, ${page.targets.length} targets, ` +
    `${SHEETS} style sheets, ${ASSETS} assets; preview ${built.html.length} characters, ${built.warnings.length} warnings`,
);

// On a shared machine the wall time mostly measures the wait for the core: the CPU time
// of the process (pinned to one core, so the collector's helpers are on it too) is printed
// as well, median of ten builds of each kind.
function cpuMedian(build: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < 10; i++) {
    const before = process.cpuUsage();
    build();
    const used = process.cpuUsage(before);
    times.push((used.user + used.system) / 1000);
  }
  return times.sort((a, b) => a - b)[5]!;
}
console.log(
  `CPU per build, median of 10: editable ${cpuMedian(() => buildPreview(page, identity, { script: '() => {}' })).toFixed(0)} ms, ` +
    `original ${cpuMedian(() => buildPreview(page, identity, { original: true })).toFixed(0)} ms; ` +
    `of which parsing the source ${cpuMedian(() => parseDocument(html)).toFixed(0)} ms ` +
    `(parse5's own tree ${cpuMedian(() => parse(html)).toFixed(0)} ms)`,
);

const options = { time: 5000, warmupTime: 0, warmupIterations: 1 };

describe('preview document at the limits', () => {
  bench('build the editable preview', () => {
    buildPreview(page, identity, { script: '() => {}' });
  }, options);
  bench('build the original view', () => {
    buildPreview(page, identity, { original: true });
  }, options);
});
