import { parse, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import { describe, expect, it } from 'vitest';
import { isElement } from '../editor/inertHtml';
import type { PackageAsset, PreviewPackage } from './records';
import { CONTENT_POLICY, PREVIEW_ASSETS_TOO_LARGE, PREVIEW_EXPIRED, PREVIEW_TOO_LARGE, sitePreviewDocument } from './sitePreview';

const NOW = Date.parse('2026-05-01T12:00:00Z');
const PNG = 'iVBORw0KGgo=';
const css = (text: string) => btoa(text);

function pkg(html: string, assets: PackageAsset[] = [], expires_at = '2026-05-01T12:10:00Z'): PreviewPackage {
  return { preview_id: 'p', revision_id: 'r', fingerprint: 'f', html, assets, expires_at };
}

function render(html: string, assets: PackageAsset[] = []): string {
  const result = sitePreviewDocument(pkg(html, assets), NOW);
  if (!('html' in result)) throw new Error(result.failure);
  return result.html;
}

const body = (html: string) => /<body>([\s\S]*)<\/body>/.exec(html)?.[1];

describe('site preview document', () => {
  it.each([
    ['an expired package', pkg('<p>x</p>', [], '2026-05-01T11:59:59Z'), PREVIEW_EXPIRED],
    ['an expiry that does not parse', pkg('<p>x</p>', [], 'soon'), PREVIEW_EXPIRED],
    ['201 assets', pkg('<p>x</p>', Array.from({ length: 201 }, (_, i) => ({ path: `${i}.png`, mime: 'image/png', bytes_base64: PNG }))), PREVIEW_TOO_LARGE],
    ['HTML past 8 Mi characters', pkg('x'.repeat(8 * 1024 * 1024 + 1)), PREVIEW_TOO_LARGE],
    [
      'asset data past 140 Mi characters',
      pkg('<p>x</p>', [
        { path: 'a.png', mime: 'image/png', bytes_base64: 'A'.repeat(70 * 1024 * 1024) },
        { path: 'b.png', mime: 'image/png', bytes_base64: 'A'.repeat(70 * 1024 * 1024 + 4) },
      ]),
      PREVIEW_ASSETS_TOO_LARGE,
    ],
  ])('shows %s as its failure', (_name, given, failure) => {
    expect(sitePreviewDocument(given, NOW)).toEqual({ failure });
  });

  it('opens the head with the charset, policy and referrer, before everything else', () => {
    const out = render('<!doctype html><html><head><meta http-equiv="refresh" content="0;url=https://e.com"><title>T</title></head><body>x</body></html>');
    const document = parse(out);
    const head = (document.childNodes.find(isElement)!.childNodes as P5.Element[]).find((n) => n.tagName === 'head')!;
    expect(head.childNodes.map((n) => (n as P5.Element).tagName)).toEqual(['meta', 'meta', 'meta', 'title']);
    expect(head.childNodes.slice(0, 3).map((n) => (n as P5.Element).attrs)).toEqual([
      [{ name: 'charset', value: 'utf-8' }],
      [
        { name: 'http-equiv', value: 'Content-Security-Policy' },
        { name: 'content', value: CONTENT_POLICY },
      ],
      [
        { name: 'name', value: 'referrer' },
        { name: 'content', value: 'no-referrer' },
      ],
    ]);
  });

  it('removes active and form content, comments and all but presentational attributes', () => {
    const out = render(
      '<p onclick="x()" class="a" data-x="1" aria-label="L" style="color: red">Text<!-- note --></p>' +
        '<form action="https://e.com"><input name="q"></form><svg><circle/></svg><script>x()</script>' +
        '<noscript><meta http-equiv="refresh" content="0"></noscript><a href="https://e.com" id="k">Link</a>',
    );
    expect(body(out)).toBe('<p class="a" aria-label="L" style="color:red">Text</p><noscript></noscript><a id="k">Link</a>');
  });

  it('points images and style addresses at package assets, and empties every other', () => {
    const assets = [
      { path: 'img/a.png', mime: 'image/png', bytes_base64: PNG },
      { path: 'bad.png', mime: 'image/png', bytes_base64: 'not base64!' },
      { path: 'page.html', mime: 'text/html', bytes_base64: PNG },
    ];
    const out = render(
      '<img src="./img/a.png" alt="a"><img src="https://e.com/b.png" alt="b"><img src="bad.png"><img src="page.html">' +
        `<img src="data:image/png;base64,${PNG}"><img src="data:image/svg+xml;base64,${PNG}">` +
        '<div style="background: url(img/a.png)"></div><div style="background: url(https://e.com/x.png)"></div>',
      assets,
    );
    expect(body(out)).toBe(
      `<img src="data:image/png;base64,${PNG}" alt="a"><img alt="b"><img><img><img src="data:image/png;base64,${PNG}"><img>` +
        `<div style="background:url(data:image/png;base64,${PNG})"></div><div style="background:url()"></div>`,
    );
  });

  it('drops a sheet that imports another, and turns a linked package sheet into a style element', () => {
    const assets = [
      { path: 'theme.css', mime: 'text/css', bytes_base64: css('body { color: blue; background: url(bg.png) }') },
      { path: 'escape.css', mime: 'text/css', bytes_base64: css('p::after { content: "</style><img src=x>" }') },
      { path: 'bg.png', mime: 'image/png', bytes_base64: PNG },
      { path: 'latin1.css', mime: 'text/css', bytes_base64: btoa('p{content:"\xe9"}') },
    ];
    const out = render(
      '<html><head><style>@import url(other.css); p { color: red }</style><style>h1 { --gap: 2px; margin: var(--gap) }</style>' +
        '<link rel="stylesheet" href="theme.css"><link rel="stylesheet" href="https://e.com/x.css"><link rel="stylesheet" href="latin1.css">' +
        '<link rel="stylesheet" href="escape.css"></head><body></body></html>',
      assets,
    );
    const head = /<head>([\s\S]*)<\/head>/.exec(out)![1]!.replace(/^(<meta[^>]*>)+/, '');
    expect(head).toBe(
      '<style></style><style>h1{--gap:2px;margin:var(--gap)}</style>' +
        `<style>body{color:blue;background:url(data:image/png;base64,${PNG})}</style>` +
        '<style>p::after{content:"\\3c /style>\\3c img src=x>"}</style>',
    );
  });

  it('refuses a document that would grow past its bound by repeating a large asset', () => {
    const large = { path: 'large.png', mime: 'image/png', bytes_base64: 'A'.repeat(16 * 1024 * 1024) };
    const html = '<img src="large.png">'.repeat(11);
    expect(sitePreviewDocument(pkg(html, [large]), NOW)).toEqual({ failure: PREVIEW_TOO_LARGE });
  });
});
