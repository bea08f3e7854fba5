import { describe, expect, it } from 'vitest';
import type { WebsiteDesignPackage, WebsitePage } from '../../backend/areas/website';
import { bytesToBase64 } from '../../backend/base64';
import { placePiece } from '../design/frame/pieces';
import { editTarget, newPageRecord } from '../model';
import {
  buildPreview,
  contentSecurityPolicy,
  offlineWarning,
  PREVIEW_TOO_BIG,
  REVEAL_SHOWN,
  stylesheetWarning,
  SVG_OMITTED,
  TARGET_MISMATCH,
} from './build';

const URL = 'https://site.example/guide/';
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);
const PNG_URL = `data:image/png;base64,${bytesToBase64(PNG)}`;
const IDENTITY = { token: '0123456789abcdef0123456789abcdef', page: 'page-1', revision: 0 };
const SCRIPT = '(settings) => { window.quilloPreview = settings; }';

function design(extra: Partial<WebsiteDesignPackage> = {}): WebsiteDesignPackage {
  return {
    version: 1,
    captured_at: 0,
    assets: [{ url: 'https://site.example/hero.png', mime_type: 'image/png', data_url: PNG_URL }],
    stylesheets: [],
    warnings: [],
    ...extra,
  };
}

async function pageOf(html: string, extra: Partial<WebsiteDesignPackage> = {}): Promise<WebsitePage> {
  const page = await newPageRecord({ url: URL, html, fetched_at: 0 }, 'page-1');
  return { ...page, design: design(extra) };
}

const parsed = (html: string) => new DOMParser().parseFromString(html, 'text/html');

const HOSTILE = `<!doctype html><html><head>
<base href="https://site.example/">
<meta http-equiv="refresh" content="0;url=https://evil.example/">
<link rel="stylesheet" href="/missing.css">
<link rel="preload" href="/font.woff2">
<style>@import url(https://evil.example/a.css); .a{background:url(/hero.png)} .b{background:url(https://evil.example/x.png)}</style>
<script>alert(1)</script></head>
<body onload="alert(2)">
<a href="javascript:alert(3)" onclick="alert(4)">Link</a>
<form action="https://evil.example/post"><input type="file" formaction="https://evil.example/"><button>Go</button></form>
<img src="/hero.png" srcset="/hero.png 1x, https://evil.example/big.png 2x" onerror="alert(5)">
<img src="https://evil.example/track.png">
<iframe src="https://evil.example/"></iframe><object data="https://evil.example/x.swf"></object>
<svg onload="alert(6)" viewBox="0 0 10 10"><a href="https://evil.example/"><path d="M0 0" onclick="alert(7)"/></a><use href="#x"/></svg>
<div style="background:url(https://evil.example/bg.png); width: expression(alert(8)); color: red">Styled</div>
<video poster="https://evil.example/p.png"><source src="https://evil.example/v.mp4"></video>
<p>Some text</p>
</body></html>`;

describe('preview document builder', () => {
  it('leaves nothing foreign in the output: only the nonce script, no handlers, only data: or # addresses', async () => {
    const page = await pageOf(HOSTILE);
    const { html } = buildPreview(page, IDENTITY, { script: SCRIPT });
    const doc = parsed(html);
    const scripts = Array.from(doc.querySelectorAll('script'));
    expect(scripts.map((script) => [script.type, script.getAttribute('nonce')])).toEqual([
      ['application/json', null],
      ['', IDENTITY.token],
    ]);
    expect(JSON.parse(scripts[0]!.textContent!)).toEqual({ ...IDENTITY, readOnly: false });
    expect(scripts[1]!.textContent).toBe(SCRIPT);
    for (const element of Array.from(doc.querySelectorAll('*'))) {
      for (const attr of Array.from(element.attributes)) {
        expect(attr.name.toLowerCase().startsWith('on'), `${element.localName} ${attr.name}`).toBe(false);
        if (['href', 'src', 'xlink:href', 'action', 'formaction', 'poster', 'data'].includes(attr.name)) {
          expect(attr.value, `${element.localName} ${attr.name}`).toMatch(/^(data:|#)/);
        }
        if (attr.name === 'srcset') {
          for (const word of attr.value.split(/\s+/)) if (!/^[\d.]+[wx],?$/.test(word)) expect(word).toMatch(/^data:/);
        }
      }
    }
    const css = Array.from(doc.querySelectorAll('style'))
      .map((style) => style.textContent ?? '')
      .concat(Array.from(doc.querySelectorAll('[style]')).map((element) => element.getAttribute('style') ?? ''))
      .join('\n');
    expect(css).not.toMatch(/@import|expression|evil\.example/i);
    for (const [, address] of css.matchAll(/url\(\s*["']?([^)"']*)/g)) expect(address).toMatch(/^(data:|#|$)/);
    expect(doc.querySelector('a')!.getAttribute('href')).toBe('#');
    expect(doc.querySelector('input')!.getAttribute('type')).toBe('text');
    expect(doc.querySelector('button')!.getAttribute('type')).toBe('button');
    expect(doc.querySelector('div[style]')!.getAttribute('style')).toContain('color:red');
    expect(doc.querySelector('iframe, object, video, base')).toBeNull();
  });

  it('reports what it could not show and removes it, without changing the page record', async () => {
    const page = await pageOf(HOSTILE, { warnings: ['Captured with gaps'] });
    const before = structuredClone(page);
    const { html, warnings } = buildPreview(page, IDENTITY);
    expect(warnings).toEqual(
      expect.arrayContaining([
        'Captured with gaps',
        stylesheetWarning('/missing.css'),
        offlineWarning('https://evil.example/track.png'),
        offlineWarning('https://evil.example/big.png'),
      ]),
    );
    expect(new Set(warnings).size).toBe(warnings.length);
    const images = Array.from(parsed(html).querySelectorAll('img'));
    expect(images.map((image) => image.getAttribute('src'))).toEqual([PNG_URL, null]);
    expect(images[0]!.getAttribute('srcset')).toBe(`${PNG_URL} 1x`);
    expect(page).toEqual(before);
  });

  it('turns captured stylesheet links into style elements and escapes </style in every style', async () => {
    const page = await pageOf(
      '<head><base href="/assets/"><link rel="stylesheet" media="print" href="main.css"><style>p::after{content:"</STYLE><script>x()</script>"}</style></head><p>Hi</p>',
      {
        stylesheets: [
          { url: 'https://site.example/assets/main.css', css: 'p{color:red}/*</style><script>y()</script>*/' },
          { url: 'quillo-inline:0', css: 'p::after{content:"</Style>"}' },
        ],
      },
    );
    const { html } = buildPreview(page, IDENTITY);
    expect(html).not.toMatch(/<\/style[^>]*>\s*<script|<\/style>"/i);
    const styles = Array.from(parsed(html).querySelectorAll('style'));
    expect(styles.map((style) => style.getAttribute('media'))).toContain('print');
    expect(styles.some((style) => style.textContent!.includes('<\\/style><script>y()'))).toBe(true);
    expect(styles.some((style) => style.textContent!.includes('content:"<\\/style>"'))).toBe(true);
  });

  it('puts the charset and the policy first in the head, then the doctype line before the markup', async () => {
    const page = await pageOf('<html lang="en"><head><style>p{}</style><base href="/x/"><title>T</title></head><p>Hi</p></html>');
    const { html } = buildPreview(page, IDENTITY);
    expect(html.startsWith('<!doctype html>\n<html lang="en">')).toBe(true);
    const head = parsed(html).head;
    expect(head.children[0]!.outerHTML).toBe('<meta charset="utf-8">');
    expect(head.children[1]!.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(head.children[1]!.getAttribute('content')).toBe(contentSecurityPolicy(IDENTITY.token));
  });

  it('marks targets with their current text and makes them editable only in an editable view', async () => {
    let page = await pageOf('<main><div><h2>Old <a href="/x">title</a></h2><section><p>Body</p></section></div></main>');
    page = editTarget(page, page.targets[0]!.id, 'New title');
    const cases: [string, Parameters<typeof buildPreview>[2], boolean, boolean][] = [
      ['editable', { script: SCRIPT }, true, true],
      ['read only', { script: SCRIPT, readOnly: true }, false, true],
      ['no script', {}, false, true],
      ['original', { script: SCRIPT, original: true }, false, false],
    ];
    for (const [name, flags, editable, current] of cases) {
      const doc = parsed(buildPreview(page, IDENTITY, flags).html);
      const heading = doc.querySelector('h2')!;
      expect(heading.getAttribute('data-website-target'), name).toBe(page.targets[0]!.id);
      expect(heading.textContent, name).toBe(current ? 'New title' : 'Old title');
      expect(heading.querySelector('a'), name).not.toBeNull();
      expect(doc.querySelectorAll('[contenteditable]').length, name).toBe(editable ? 2 : 0);
      if (editable) expect(heading.getAttribute('contenteditable')).toBe('plaintext-only');
      const sections = Array.from(doc.querySelectorAll('[data-website-section]')).map((e) => e.getAttribute('data-website-section'));
      expect(sections, name).toEqual(flags!.original ? [] : ['ws-0-0', 'ws-0-0-1']);
    }
  });

  it('shows a structural copy with its own targets, and its original without any', async () => {
    const base = await pageOf('<p>First</p><p>Second</p>');
    const source = '<!doctype html><html><head></head><body><div data-website-section="ws-9"><h1>Fresh</h1></div><p data-website-target="wt-5">Stray</p></body></html>';
    const page: WebsitePage = {
      ...base,
      draft_source_html: source,
      targets: [{ id: 'wt-0-0', tag: 'h1', source_path: [0, 0], original_text: 'Fresh', original_html: 'Fresh' }],
      draft_html: '<h1 data-website-target="wt-0-0">Fresh</h1>',
    };
    const draft = parsed(buildPreview(page, IDENTITY, { script: SCRIPT }).html);
    expect(Array.from(draft.querySelectorAll('[data-website-target]')).map((e) => e.outerHTML)).toEqual([
      '<h1 data-website-target="wt-0-0" contenteditable="plaintext-only" tabindex="0" spellcheck="true">Fresh</h1>',
    ]);
    expect(draft.querySelector('div')!.getAttribute('data-website-section')).toBe('ws-0');
    const original = parsed(buildPreview(page, IDENTITY, { script: SCRIPT, original: true }).html);
    expect(original.body.textContent).toContain('Second');
    expect(original.querySelectorAll('[data-website-target], [contenteditable], [data-website-section]')).toHaveLength(0);
  });

  it('refuses a page whose targets no longer map onto its source', async () => {
    const page = await pageOf('<p>First</p><p>Second</p>');
    const cases: WebsitePage[] = [
      { ...page, targets: [{ ...page.targets[0]!, tag: 'h1' }, page.targets[1]!] },
      { ...page, targets: [page.targets[0]!, { ...page.targets[1]!, source_path: [7] }] },
      { ...page, draft_source_html: '<p>Other</p><p>Second</p>' },
    ];
    for (const broken of cases) expect(() => buildPreview(broken, IDENTITY)).toThrow(TARGET_MISMATCH);
  });

  it('shows scroll-reveal content revealed, except inside hidden content', async () => {
    const page = await pageOf(
      `<style>.reveal-up{opacity:0;transition:opacity .4s, transform .4s}.reveal-up.in-view{opacity:1}
       .fade{opacity:0;transition:all 1s}.fade.in-view{opacity:1}</style>
       <div class="reveal-up" id="a">A</div><div hidden><div class="reveal-up" id="b">B</div></div>
       <div role="dialog"><p class="reveal-up" id="c">C</p></div><div class="fade" id="d">D</div>`,
    );
    const { html, warnings } = buildPreview(page, IDENTITY);
    const doc = parsed(html);
    const inView = (id: string) => doc.getElementById(id)!.classList.contains('in-view');
    expect([inView('a'), inView('b'), inView('c'), inView('d')]).toEqual([true, false, false, false]);
    expect(warnings).toContain(REVEAL_SHOWN);
  });

  it('applies the default theme of a next-themes script as data, never running it', async () => {
    const script = (args: string) =>
      `<script>(function(e,t,r){/* next-themes: */document.title='ran'})(${args})</script>`;
    const cases: [string, string, string | null, string | null][] = [
      ['class', `"class","theme","dark",null,["light","dark"],null,false,true`, 'dark', null],
      ['mapped', `"class","theme","dark",null,["light","dark"],{"dark":"night"},false,true`, 'night', null],
      ['attribute', `"data-theme","theme","light",null,["light","dark"],null,false,true`, null, 'light'],
      ['system', `"class","theme","system",null,["light","dark"],null,true,true`, 'light', null],
      ['unlisted', `"class","theme","dark",null,["light"],null,false,true`, null, null],
      ['bad value', `"class","theme","dark",null,["light","dark"],{"dark":"x y"},false,true`, null, null],
    ];
    for (const [name, args, className, attribute] of cases) {
      const page = await pageOf(`<head>${script(args)}</head><p>Hi</p>`);
      const root = parsed(buildPreview(page, IDENTITY).html).documentElement;
      expect(root.getAttribute('class'), name).toBe(className);
      expect(root.getAttribute('data-theme'), name).toBe(attribute);
    }
  });

  it('cleans SVG images and omits the ones it cannot read', async () => {
    const page = await pageOf(
      '<svg onload="alert(1)" style="fill:url(https://evil.example/f)" viewBox="0 0 4 4"><script>x()</script><circle r="2" onclick="y()"/></svg>' +
        '<svg xmlns:q=""><path d="M0 0"/></svg><p>Hi</p>' +
        '<svg viewBox="0 0 1 1"><title>T<img src="/hero.png" onerror="z()"></title><foreignObject><div>D</div></foreignObject>' +
        '<use href="https://evil.example/#a"/><use xlink:href="#b"/></svg>',
    );
    const { html, warnings } = buildPreview(page, IDENTITY);
    const svgs = parsed(html).querySelectorAll('svg');
    expect(svgs).toHaveLength(2);
    expect(svgs[0]!.outerHTML).not.toMatch(/onload|onclick|script|evil/);
    expect(svgs[0]!.querySelector('circle')!.getAttribute('r')).toBe('2');
    // HTML inside an SVG title or foreign object is no part of a picture.
    expect(svgs[1]!.outerHTML).toBe('<svg viewBox="0 0 1 1"><title>T</title><use></use><use xlink:href="#b"></use></svg>');
    expect(warnings).toContain(SVG_OMITTED);
  });

  // Repeated style attributes are rewritten once but still embed the asset each time.
  it.each(['<img src="/big.png">', '<div style="background:url(/big.png)"></div>'])(
    'fails with the size text when one large asset is repeated past the bound: %s',
    async (element) => {
      // A PNG of just under 8 MiB: its signature, then zero bytes (base64 "A").
      const big = `${PNG_URL}${'A'.repeat(4 * Math.floor((8 * 1024 * 1024 - 64 - PNG.length) / 3))}`;
      const page = await pageOf(`<p>Hi</p>${element.repeat(16)}`, {
        assets: [{ url: 'https://site.example/big.png', mime_type: 'image/png', data_url: big }],
      });
      expect(() => buildPreview(page, IDENTITY)).toThrow(PREVIEW_TOO_BIG);
    },
    // A few seconds alone; several times that beside the other test stages, whose
    // processes share the memory bandwidth these 176 MB of text go through.
    180_000,
  );

  it('gives a large body as pieces that, put in place, make the document built whole', async () => {
    const section = (n: number) =>
      `<section class="s${n}"><h2>Title ${n}</h2><p>Text ${n} with <a href="/x">a link</a> &amp; <em>more</em></p>` +
      `<div class="deco"><span>${n}</span><span style="color:red">x</span></div><img src="https://site.example/hero.png" alt="h${n}"></section>\n`;
    const many = (from: number, count: number) => Array.from({ length: count }, (_, k) => section(from + k)).join('');
    const html =
      `<!doctype html><html><head><title>Big</title></head><body>loose text<header><p>Top</p></header>` +
      `<div id="app"><main>${many(0, 700)}<pre>\nkept line</pre><table><tr><td>${many(700, 10)}</td></tr></table></main>${many(710, 10)}</div>` +
      `${many(720, 600)}<footer><p>End</p></footer></body></html>`;
    const page = await pageOf(html);
    const whole = buildPreview(page, IDENTITY, { script: SCRIPT });
    const split = buildPreview(page, IDENTITY, { script: SCRIPT, pieces: true });
    expect(whole.pieces).toEqual([]);
    // Pieces of the main element's own content among them, after the tags that hold it.
    expect(split.pieces.some((piece) => piece.path.length === 2)).toBe(true);
    const doc = parsed(split.html);
    const config = doc.querySelector('script[type="application/json"]')!;
    expect(JSON.parse(config.textContent!).pieces).toBe(split.pieces.length);
    for (const piece of split.pieces) expect(placePiece(doc.body, config, piece)).toBe(true);
    const body = (document: Document) => {
      document.querySelector('script[type="application/json"]')!.remove();
      return document.body.innerHTML;
    };
    expect(body(doc)).toBe(body(parsed(whole.html)));
  });
});
