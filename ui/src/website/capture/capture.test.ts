import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WebsiteAssetFetch, WebsitePage } from '../../backend/areas/website';
import {
  bytesMatchType,
  captureDesign,
  EXAMPLE_ADDRESS,
  embedGeneratedImages,
  htmlFileInput,
  INCOMPLETE_ADDRESS,
  INTERNAL_ASSET_ORIGIN,
  LOCAL_ADDRESS,
  LOCAL_IMPORT_ORIGIN,
  needsRepair,
  newPageInput,
  normalizeUrl,
  repairScriptImages,
  resolveAssetReference,
  sanitizeSvg,
  Warnings,
  type CaptureClock,
} from '.';
import { inertPage } from './capture';

const PAGE = 'https://site.example/blog/post';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0];
const b64 = (data: string | number[]) => Buffer.from(data as never).toString('base64');
const text = (dataUrl: string) => Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64').toString();

type Answer = { mime: string; data: string | number[]; delay?: number; before?: () => void } | Error;

// A fetch that answers from a table of URL → answer, logging every call.
function fakeFetch(table: Record<string, Answer>, fallback?: (url: string) => Answer) {
  const calls: string[] = [];
  const fetch = async (url: string): Promise<WebsiteAssetFetch> => {
    calls.push(url);
    const answer = table[url] ?? fallback?.(url);
    if (!answer) throw new Error('not found');
    if (answer instanceof Error) throw answer;
    answer.before?.();
    if (answer.delay) await new Promise((resolve) => setTimeout(resolve, answer.delay));
    return { url, mime_type: answer.mime, data_base64: b64(answer.data) };
  };
  return { fetch, calls };
}

const css = (data: string): Answer => ({ mime: 'text/css', data });
const png: Answer = { mime: 'image/png', data: PNG };

afterEach(() => {
  vi.useRealTimers();
});

describe('style sheets', () => {
  it('leaves a sheet that imports itself with an empty import', async () => {
    const { fetch } = fakeFetch({ 'https://site.example/a.css': css('@import "a.css"; p { color: red }') });
    const design = await captureDesign('<link rel="stylesheet" href="/a.css">', PAGE, fetch);
    expect(design.warnings).toEqual(['CSS import cycle/depth limit: https://site.example/a.css']);
    expect(design.stylesheets).toEqual([
      { url: 'https://site.example/a.css', css: '@import "data:text/css;base64,";p{color:red}' },
    ]);
  });

  it('follows imports six deep and refuses the seventh', async () => {
    const sheets: Record<string, Answer> = {};
    for (let i = 1; i <= 7; i++) sheets[`https://site.example/${i}.css`] = css(`@import url(${i + 1}.css); .x${i}{margin:0}`);
    const { fetch, calls } = fakeFetch(sheets);
    const design = await captureDesign('<link rel="stylesheet" href="1.css">', 'https://site.example/', fetch);
    expect(design.warnings).toEqual(['CSS import cycle/depth limit: https://site.example/7.css']);
    expect(calls).toHaveLength(6);
    const first = design.stylesheets.find((s) => s.url.endsWith('/1.css'))!.css;
    expect(text(/url\((data:[^)]*)\)/.exec(first)![1]!)).toContain('.x2{margin:0}');
  });

  it('finishes when two linked sheets import each other', async () => {
    const { fetch, calls } = fakeFetch({
      'https://site.example/x.css': css('@import "y.css"; .x{margin:0}'),
      'https://site.example/y.css': css('@import "x.css"; .y{margin:0}'),
    });
    const html = '<link rel="stylesheet" href="/x.css"><link rel="stylesheet" href="/y.css">';
    const design = await captureDesign(html, PAGE, fetch);
    expect(calls).toHaveLength(2);
    expect(design.warnings).toHaveLength(1);
    expect(design.warnings[0]).toMatch(/^CSS import cycle\/depth limit: https:\/\/site\.example\/[xy]\.css$/);
    expect(design.stylesheets.map((s) => s.url)).toEqual(['https://site.example/x.css', 'https://site.example/y.css']);
  });

  it('removes unsupported syntax, keeps fragment references and rewrites addresses', async () => {
    const { fetch } = fakeFetch({ 'https://site.example/bg.png': png });
    const html = [
      '<style>.a{background:url(#clip)} .b{background:url(/bg.png);width:expression(alert(1))}</style>',
      '<style></style>',
      '<p style="behavior:url(x.htc);color:red">x</p>',
    ].join('');
    const design = await captureDesign(html, PAGE, fetch);
    expect(design.stylesheets).toEqual([
      { url: 'quillo-inline:0', css: `.a{background:url(#clip)}.b{background:url(data:image/png;base64,${b64(PNG)})}` },
      { url: 'quillo-inline:1', css: '' },
    ]);
    expect(design.warnings).toEqual([`Stylesheet ${PAGE}: removed unsupported CSS syntax (1 construct)`]);
    expect(design.assets.map((a) => a.url)).toEqual(['https://site.example/bg.png']);
  });

  it('refuses a sheet that is not CSS and an image that is', async () => {
    const { fetch } = fakeFetch({ 'https://site.example/s.css': png, 'https://site.example/i.png': css('p{}') });
    const design = await captureDesign('<link rel="stylesheet" href="s.css"><img src="i.png">', 'https://site.example/', fetch);
    expect(design.warnings).toEqual([
      'Stylesheet https://site.example/s.css: Expected text/css',
      'Asset i.png: Expected image/font, received CSS',
    ]);
    expect(design.assets).toEqual([]);
  });
});

describe('resources', () => {
  it('captures 128 resources of 200 images and warns about the rest', async () => {
    const { fetch } = fakeFetch({}, () => png);
    const images = Array.from({ length: 200 }, (_, i) => `<img src="/i/${i}.png">`).join('');
    const design = await captureDesign(images, PAGE, fetch);
    expect(design.assets).toHaveLength(128);
    expect(design.warnings).toHaveLength(72);
    expect(design.warnings[0]).toBe('Asset /i/128.png: 128 resource limit reached');
  });

  it('fetches a shared address once', async () => {
    const { fetch, calls } = fakeFetch({ 'https://site.example/p.png': png });
    const html = '<img src="/p.png"><img srcset="/p.png 1x, p.png 2x"><style>a{background:url(/p.png#x)}</style>';
    const design = await captureDesign(html, 'https://site.example/', fetch);
    expect(calls).toEqual(['https://site.example/p.png']);
    expect(design.assets).toHaveLength(1);
  });

  it('refuses unsafe addresses, credentials and a bad base', async () => {
    const { fetch, calls } = fakeFetch({});
    const html = '<base href="javascript:x"><img src="file:///etc/passwd"><img src="https://u:p@site.example/x.png">';
    const design = await captureDesign(html, PAGE, fetch);
    expect(design.warnings).toEqual([
      'Ignored unsafe or unresolved HTML base URL',
      'Asset file:///etc/passwd: Unresolved local file or unsafe resource URL',
      'Asset https://u:p@site.example/x.png: Unresolved local file or unsafe resource URL',
    ]);
    expect(calls).toEqual([]);
  });

  it('warns about scripts and active content', async () => {
    const design = await captureDesign('<p>x</p><iframe src="x"></iframe>', PAGE, fakeFetch({}).fetch);
    expect(design.warnings).toEqual([
      'Scripts and active embedded content are disabled; runtime-dependent content may be missing.',
    ]);
  });

  it('gives up on a fetch after 22 seconds', async () => {
    vi.useFakeTimers();
    const { fetch } = fakeFetch({ 'https://site.example/slow.png': { ...(png as object), delay: 30_000 } as Answer });
    const capture = captureDesign('<img src="/slow.png">', PAGE, fetch);
    await vi.advanceTimersByTimeAsync(22_000);
    const design = await capture;
    expect(design.warnings).toEqual(['Asset /slow.png: Design asset capture timed out']);
  });

  it('starts no fetch after the 60 second deadline', async () => {
    let now = 0;
    const clock: CaptureClock = { now: () => now, setTimeout: () => 0, clearTimeout: () => undefined };
    const { fetch, calls } = fakeFetch({
      'https://site.example/s.css': { mime: 'text/css', data: 'a{background:url(late.png)}', before: () => (now = 60_000) },
    });
    const design = await captureDesign('<link rel="stylesheet" href="/s.css">', PAGE, fetch, clock);
    expect(calls).toEqual(['https://site.example/s.css']);
    expect(design.warnings).toEqual(['Asset late.png: Design capture 60 second deadline reached']);
  });

  it('keeps nothing of a page over 10 MiB', async () => {
    const design = await captureDesign('x'.repeat(10 * 1024 * 1024 + 1), PAGE, fakeFetch({}).fetch);
    expect(design).toMatchObject({ assets: [], stylesheets: [], warnings: ['HTML exceeds the 10 MiB capture limit'] });
  });

  it.each([
    ['PNG', 'image/png', PNG, true],
    ['JPEG', 'image/jpeg', [0xff, 0xd8, 0xff, 0xe0], true],
    ['GIF', 'image/gif', [...Buffer.from('GIF89a')], true],
    ['WebP', 'image/webp', [...Buffer.from('RIFF\0\0\0\0WEBPVP8 ')], true],
    ['AVIF', 'image/avif', [...Buffer.from('\0\0\0\x1cftypavif')], true],
    ['icon', 'image/x-icon', [0, 0, 1, 0, 1, 0], true],
    ['WOFF', 'font/woff', [...Buffer.from('wOFF')], true],
    ['WOFF2', 'font/woff2', [...Buffer.from('wOF2')], true],
    ['TTF', 'font/ttf', [0, 1, 0, 0], true],
    ['OTF', 'font/otf', [...Buffer.from('OTTO')], true],
    ['EOT', 'application/vnd.ms-fontobject', [...new Array(34).fill(0), 0x4c, 0x50], true],
    ['a PNG labelled JPEG', 'image/jpeg', PNG, false],
    ['invalid UTF-8 CSS', 'text/css', [0xc3, 0x28], false],
    ['nothing', 'image/png', [], false],
  ])('checks the bytes of %s', (_name, mime, bytes, ok) => {
    expect(bytesMatchType(mime, Uint8Array.from(bytes))).toBe(ok);
  });
});

describe('SVG', () => {
  const svg = (body: string, attrs = '') => `<svg xmlns="http://www.w3.org/2000/svg"${attrs}>${body}</svg>`;

  it('embeds an SVG without its handlers and active elements', async () => {
    const source = svg('<script>alert(1)</script><foreignObject><p/></foreignObject><a href="#x"><rect/></a><use href="#r"/>', ' onload="alert(1)"');
    const { fetch } = fakeFetch({ 'https://site.example/i.svg': { mime: 'image/svg+xml', data: source } });
    const design = await captureDesign('<img src="/i.svg">', PAGE, fetch);
    expect(design.warnings).toEqual([
      'SVG https://site.example/i.svg: removed unsupported attribute onload',
      'SVG https://site.example/i.svg: removed unsupported element script',
      'SVG https://site.example/i.svg: removed unsupported element foreignObject',
      'SVG https://site.example/i.svg: removed unsupported element a',
    ]);
    expect(text(design.assets[0]!.data_url)).toBe(svg('<use href="#r"/>'));
  });

  it('refuses a DOCTYPE and what does not parse as SVG', () => {
    expect(() => sanitizeSvg(`<!DOCTYPE svg [<!ENTITY x "y">]>${svg('')}`)).toThrow('SVG DTD/entities or size unsupported');
    expect(() => sanitizeSvg('<html/>')).toThrow('Invalid SVG');
    expect(() => sanitizeSvg('<svg')).toThrow('Invalid SVG');
  });

  it('keeps only fragment links and fragment url() values', () => {
    const { svg: out, removed } = sanitizeSvg(
      svg('<rect fill="url(#g)" style="x" filter="url(https://e.example/f)"/><use href="https://e.example/#x"/>'),
    );
    expect(out).toBe(svg('<rect fill="url(#g)"/><use/>'));
    expect(removed).toEqual(['attribute style', 'attribute filter', 'attribute href']);
  });

  it('re-encodes a percent-encoded SVG data URL as sanitised base64', async () => {
    const data = `data:image/svg+xml,${encodeURIComponent(svg('<circle r="1" onclick="x()"/>'))}`;
    const design = await captureDesign(`<style>a{background:url("${data}")}</style>`, PAGE, fakeFetch({}).fetch);
    const rewritten = /url\((data:[^)]*)\)/.exec(design.stylesheets[0]!.css)![1]!;
    expect(rewritten.startsWith('data:image/svg+xml;base64,')).toBe(true);
    expect(text(rewritten)).toBe(svg('<circle r="1"/>'));
    expect(design.warnings).toEqual([`SVG ${data.slice(0, 180)}: removed unsupported attribute onclick`]);
  });
});

describe('addresses', () => {
  it.each([
    ['example.com/path?q=1#top', 'https://example.com/path?q=1'],
    ['  http://Example.COM./a  ', 'http://example.com./a'],
    ['https://93.184.216.34/', 'https://93.184.216.34/'],
  ])('takes %s as %s', (input, expected) => {
    expect(normalizeUrl(input).href).toBe(expected);
  });

  it.each([
    ['localhost:3000', LOCAL_ADDRESS],
    ['x.local', LOCAL_ADDRESS],
    ['app.localhost', LOCAL_ADDRESS],
    ['a..b', INCOMPLETE_ADDRESS],
    [`${'a'.repeat(63)}.${'b'.repeat(63)}.${'c'.repeat(63)}.${'d'.repeat(62)}`, INCOMPLETE_ADDRESS],
    ['https://user:pw@example.com/', INCOMPLETE_ADDRESS],
    ['example.com/a b', INCOMPLETE_ADDRESS],
    ['', INCOMPLETE_ADDRESS],
    ['ftp://example.com/', INCOMPLETE_ADDRESS],
    ['intranet', INCOMPLETE_ADDRESS],
    ['-bad.example', INCOMPLETE_ADDRESS],
  ])('refuses %s', (input, message) => {
    expect(() => normalizeUrl(input)).toThrow(message);
  });

  it('names the example address and builds the other inputs', async () => {
    expect(INCOMPLETE_ADDRESS).toBe(`Enter a complete website address, for example ${EXAMPLE_ADDRESS}`);
    const file = await htmlFileInput({ name: 'my page.html', size: 4, text: async () => '<p/>' }, 7);
    expect(file).toEqual({ url: `${LOCAL_IMPORT_ORIGIN}my%20page.html`, html: '<p/>', fetched_at: 7 });
    await expect(htmlFileInput({ name: 'big.html', size: 10 * 1024 * 1024 + 1, text: async () => '' })).rejects.toThrow(
      'Choose an HTML file smaller than 10 MiB.',
    );
    const page = newPageInput(9);
    expect(page.url).toMatch(/^https:\/\/local-import\.quillo\.invalid\/new-page-[0-9a-f-]{36}\.html$/);
    expect(inertPage(page.html).querySelector('main > section > h1')?.textContent).toBe('Untitled page');
  });
});

describe('script images', () => {
  const script = (code: string) => `<script>${code}</script>`;
  it.each([
    [
      'one constant, one element and one .src',
      '<img id="hero">' + script('const u = "https://e.example/h.png"; const el = document.getElementById("hero"); el.src = u;'),
      ['https://e.example/h.png'],
    ],
    [
      'comments and look-alikes inside strings are no code',
      '<img id="hero">' +
        script('// const u = "https://e.example/x.png";\nconst u = "https://e.example/h.png"; const s = "el.src = v;"; const el = document.getElementById(\'hero\'); el.src = u;'),
      ['https://e.example/h.png'],
    ],
    [
      'two assignments',
      '<img id="hero">' + script('const u = "https://e.example/h.png"; const el = document.getElementById("hero"); el.src = u; el.src = u;'),
      [],
    ],
    [
      'an escaped literal',
      '<img id="hero">' + script('const u = "https:\\/\\/e.example/h.png"; const el = document.getElementById("hero"); el.src = u;'),
      [],
    ],
    [
      'an img with its own srcset',
      '<img id="hero" srcset="a.png 1x">' + script('const u = "https://e.example/h.png"; const el = document.getElementById("hero"); el.src = u;'),
      [],
    ],
    [
      'a script address',
      '<img id="hero">' + script('const u = "javascript:alert(1)"; const el = document.getElementById("hero"); el.src = u;'),
      [],
    ],
  ])('%s', (_name, html, expected) => {
    const page = inertPage(html);
    expect(repairScriptImages(page)).toEqual(expected);
    expect(page.querySelector('img')!.getAttribute('src')).toBe(expected[0] ?? null);
  });
});

describe('repair and display', () => {
  const GENERATED = '.quillo/assets/generated-0b1c2d3e-4f50-4a6b-8c7d-8e9f00112233.png';
  const pngUrl = `data:image/png;base64,${b64(PNG)}`;
  const page = (source: string, design: Partial<WebsitePage['design']> | null): WebsitePage =>
    ({
      url: PAGE,
      original_html: source,
      design: design && { version: 1, captured_at: 0, assets: [], stylesheets: [], warnings: [], ...design },
    }) as WebsitePage;

  it.each([
    ['no design', page('<p/>', null), true],
    ['a complete capture', page('<p/>', {}), false],
    ['a warning that something timed out', page('<p/>', { warnings: ['Asset a.png: Design asset capture timed out'] }), true],
    ['a budget warning', page('<p/>', { warnings: ['Asset a: Design resource/24 MiB capture budget exceeded'] }), true],
    ['unsupported CSS syntax only', page('<p/>', { warnings: ['Stylesheet x: removed unsupported CSS syntax (1 construct) error'] }), false],
    ['a missing stylesheet', page('<link rel="stylesheet" href="/s.css">', {}), true],
    ['an empty inline style', page('<style> </style>', {}), false],
    ['a stored inline style', page('<style>p{}</style>', { stylesheets: [{ url: 'quillo-inline:0', css: 'p{}' }] }), false],
    ['an unresolved generated image', page(`<img src="${GENERATED}">`, {}), true],
    ['a stored generated image', page(`<img src="${GENERATED}">`, { assets: [{ url: INTERNAL_ASSET_ORIGIN + GENERATED, mime_type: 'image/png', data_url: pngUrl }] }), false],
    ['a missing web image', page('<img src="/a.png">', {}), true],
  ])('%s', (_name, value, expected) => {
    expect(needsRepair(value)).toBe(expected);
  });

  it('resolves references for display', () => {
    const assets = [{ url: 'https://site.example/a.png', mime_type: 'image/png', data_url: pngUrl }];
    expect(resolveAssetReference('/a.png#x', PAGE, assets)).toBe(pngUrl);
    expect(resolveAssetReference('#clip', PAGE, assets)).toBe('#clip');
    expect(resolveAssetReference('/b.png', PAGE, assets)).toBe('');
    expect(resolveAssetReference('data:text/html;base64,PGI+', PAGE, assets)).toBe('');
  });

  it('embeds generated images through the asset reader, with their limits', async () => {
    const read = vi.fn(async () => Uint8Array.from(PNG));
    const embedded = await embedGeneratedImages(page('', null), `<img src="${GENERATED}"><img src="${GENERATED}">`, read, 5);
    expect(read).toHaveBeenCalledTimes(1);
    expect(embedded.design!.assets).toEqual([{ url: INTERNAL_ASSET_ORIGIN + GENERATED, mime_type: 'image/png', data_url: pngUrl }]);
    const same = await embedGeneratedImages(embedded, `<img src="${GENERATED}">`, read);
    expect(same).toBe(embedded);
    await expect(embedGeneratedImages(page('', {}), `<img src="${GENERATED}">`, async () => Uint8Array.from([1, 2]))).rejects.toThrow(
      'A generated image is invalid or exceeds the 8 MB preview limit.',
    );
    await expect(
      embedGeneratedImages(page('', {}), `<img src="${GENERATED}">`, async () => Promise.reject(new Error('gone'))),
    ).rejects.toThrow('A generated image in this section is unavailable. Generate it again before returning the section.');
  });
});

describe('warnings', () => {
  it('keeps 256, cuts each to 2,048 characters without splitting a character, and drops duplicates', () => {
    const warnings = new Warnings();
    warnings.add(`${'a'.repeat(2047)}😀${'b'.repeat(951)}`);
    for (let i = 0; i < 300; i++) warnings.add(`w${i % 260}`);
    expect(warnings.list).toHaveLength(256);
    expect(warnings.list[0]).toBe('a'.repeat(2047));
    expect(warnings.list.at(-1)).toBe('w254');
  });
});
