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
//
// The builder is measured as the app ships it: bundled by Vite's build, as the app's, and
// loaded by Node itself. Vitest's module runner would reach every imported function
// through a getter of a module object (the same builds took 4 to 7 % longer that way,
// in runs alternating on one core).
import { isAbsolute } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';
import { parse } from 'parse5';
import { build } from 'vite';
import { bench, describe } from 'vitest';
import type { WebsiteDesignPackage } from '../src/backend/areas/website';
import { bytesToBase64 } from '../src/backend/base64';
import { newPageRecord } from '../src/website/model';
import { paragraph } from './pageText';

const TARGETS = 500;
const SHEETS = 100;
const ASSETS = 128;
const SOURCE_BYTES = 2 * 1024 * 1024;
const SITE = 'https://example.com/';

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
  const html = `<!doctype html><html><head>${head.join('')}</head><body>${blocks.join('\n')}`;
  // ASCII only: its length in bytes is its length.
  const filler = `<div class="decor" data-x="${'y'.repeat(200)}" onclick="x()"><span></span><svg viewBox="0 0 2 2"><path d="M0 0L1 1"/></svg></div>\n`;
  const room = SOURCE_BYTES - filler.length - new TextEncoder().encode(html).length;
  return `${html}${filler.repeat(Math.max(0, Math.ceil(room / filler.length)))}</body></html>`;
}

type Builder = typeof import('../src/website/preview/build');
type Tree = typeof import('../src/website/preview/tree');

async function shipped(): Promise<{ builder: Builder; tree: Tree }> {
  const source = (path: string) => fileURLToPath(new URL(path, import.meta.url));
  // Below node_modules, so that Vitest leaves the import to Node.
  const out = source('../node_modules/.cache/preview-bench/');
  await build({
    configFile: false,
    publicDir: false,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      target: 'es2022',
      lib: {
        entry: { build: source('../src/website/preview/build.ts'), tree: source('../src/website/preview/tree.ts') },
        formats: ['es'],
        fileName: (_format, name) => `${name}.mjs`,
      },
      rolldownOptions: { external: (id) => !id.startsWith('.') && !isAbsolute(id) },
    },
  });
  const load = (name: string) => import(pathToFileURL(`${out}${name}.mjs`).href);
  return { builder: (await load('build')) as Builder, tree: (await load('tree')) as Tree };
}

const { builder: { buildPreview }, tree: { parseDocument } } = await shipped();
const html = sourceHtml();
const design: WebsiteDesignPackage = {
  version: 1,
  captured_at: 0,
  assets: Array.from({ length: ASSETS }, (_, i) => ({ url: `${SITE}img/${i}.png`, mime_type: 'image/png', data_url: png(i) })),
  stylesheets: [
    ...Array.from({ length: SHEETS / 2 }, (_, s) => ({ url: `${SITE}css/${s}.css`, css: `.c${s}{margin:0}`.repeat(200) })),
    ...Array.from({ length: SHEETS / 2 }, (_, s) => ({ url: `quillo-inline:${s}`, css: `.s${s}{color:red}` })),
  ],
  warnings: [],
};
const dom = new JSDOM('');
Object.assign(globalThis, { document: dom.window.document });
const page = { ...(await newPageRecord({ url: SITE, html, fetched_at: 0 }, 'limits')), design };
Reflect.deleteProperty(globalThis, 'document');
const identity = { token: '0123456789abcdef0123456789abcdef', page: page.id, revision: 0 };
const built = buildPreview(page, identity, { script: '() => {}' });

console.log(
  `page: ${new TextEncoder().encode(html).length} bytes of source, ${page.targets.length} targets, ` +
    `${SHEETS} style sheets, ${ASSETS} assets; preview ${built.html.length} characters, ${built.warnings.length} warnings`,
);

// On a shared machine the wall time mostly measures the wait for the core: the CPU time
// of the process (pinned to one core, so the collector's helpers are on it too) is printed
// as well, median of ten of each kind. The kinds take turns, so that none pays alone for
// the garbage of the page's making or of the kind before it.
const kinds = {
  editable: () => buildPreview(page, identity, { script: '() => {}' }),
  original: () => buildPreview(page, identity, { original: true }),
  parse: () => parseDocument(html),
  parse5: () => parse(html),
};
const cpu: Record<keyof typeof kinds, number[]> = { editable: [], original: [], parse: [], parse5: [] };
for (let round = 0; round < 10; round++) {
  for (const [kind, run] of Object.entries(kinds) as [keyof typeof kinds, () => unknown][]) {
    const before = process.cpuUsage();
    run();
    const used = process.cpuUsage(before);
    cpu[kind].push((used.user + used.system) / 1000);
  }
}
const median = (kind: keyof typeof kinds) => cpu[kind].sort((a, b) => a - b)[5]!.toFixed(0);
console.log(
  `CPU per build, median of 10: editable ${median('editable')} ms, original ${median('original')} ms; ` +
    `of which parsing the source ${median('parse')} ms (parse5's own tree ${median('parse5')} ms)`,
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
