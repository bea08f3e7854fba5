import { describe, expect, it } from 'vitest';
import {
  ARTICLE_TOO_LONG,
  extractArticle,
  IMAGE_WITHOUT_ADDRESS,
  NO_ARTICLE,
  PAGE_TOO_LARGE,
  TOO_DEEP,
  TOO_MANY_IMAGES,
} from './extract';

const PAGE = 'https://blog.example.com/posts/hello';
const LONG = 'This paragraph is long enough to count as real article text for the scoring of candidates. ';

const page = (body: string, head = '') => `<!doctype html><html><head>${head}</head><body>${body}</body></html>`;
const article = (inner: string) => page(`<article><h1>Post</h1><p>${LONG.repeat(3)}</p>${inner}</article>`);
const extract = (html: string, address = PAGE) => extractArticle(html, address);

describe('choosing the article', () => {
  it('takes long paragraphs over a list of links, after removing the furniture', () => {
    const links = Array.from({ length: 40 }, (_, i) => `<li><a href="/p/${i}">A linked headline number ${i}</a></li>`).join('');
    const result = extract(
      page(`
        <main><ul>${links}</ul>
          <div class="entry-content"><p>${LONG.repeat(4)}</p><p>${LONG.repeat(2)}</p></div>
          <div class="post-sidebar"><p>${LONG.repeat(20)}</p></div>
          <div class="share_buttons">Share this</div>
          <div id="comments"><p>${LONG.repeat(20)}</p></div>
          <div class="shared-content"><p>Kept because shared is not share.</p></div>
        </main>`),
    );
    expect(result.html).toContain(LONG.trim());
    expect(result.html).not.toContain('linked headline');
    // The sidebar, share block and comments were removed before scoring; the entry
    // content's own siblings never reach the article.
    expect(result.html).not.toContain('Share this');
    expect(result.html.split(LONG.trim()).length - 1).toBe(6);
  });

  it('removes the sidebar before scoring, so a large sidebar never wins', () => {
    const result = extract(
      page(`<div class="sidebar"><div class="post-content"><p>${LONG.repeat(30)}</p></div></div>
            <div class="blog-content"><p>Short but the only one left. ${LONG}</p></div>`),
    );
    expect(result.html).toContain('Short but the only one left.');
  });

  it('falls back to the parents of long paragraphs', () => {
    const result = extract(page(`<div id="x"><p>tiny</p></div><div><p>${LONG}</p><p>${LONG}</p></div>`));
    expect(result.html).toContain(LONG.trim());
    expect(result.html).not.toContain('tiny');
  });

  it.each([
    ['no article at all', page('<p>Hello</p>')],
    ['only navigation', page(`<nav><p>${LONG.repeat(10)}</p></nav>`)],
    ['hidden content', page(`<article hidden><p>${LONG.repeat(10)}</p></article>`)],
    ['a short page of links', page(`<main>${`<p><a href="/x">${LONG}</a></p>`.repeat(3)}</main>`)],
  ])('finds no readable article in %s', (_, html) => {
    expect(() => extract(html)).toThrow(NO_ARTICLE);
  });

  it('refuses a page over 10 MB and an article over 250,000 characters', () => {
    expect(() => extract(page(`<article><p>${'é'.repeat(5_300_000)}</p></article>`))).toThrow(PAGE_TOO_LARGE);
    expect(() => extract(page(`<article><p>${'word '.repeat(50_001)}</p></article>`))).toThrow(ARTICLE_TOO_LONG);
  });

  it('refuses local page addresses', () => {
    expect(() => extract(article(''), 'http://printer.local/x')).toThrow('Local addresses are not supported');
  });
});

describe('images', () => {
  const images = (html: string) => extract(article(html));

  it.each([
    ['a lazy data-src over a placeholder src', '<img data-src="/big.jpg" src="data:image/gif;base64,R0lGOD">', 'https://blog.example.com/big.jpg'],
    [
      'the largest srcset entry of at most 1600',
      '<img srcset="/s.jpg 400w, /xl.jpg 2400w, /l.jpg 1600w, data:image/png;base64,AA 1000w" src="/src.jpg">',
      'https://blog.example.com/l.jpg',
    ],
    ['the largest entry when none is small', '<img srcset="/a.jpg 2000w, /b.jpg 3000w">', 'https://blog.example.com/b.jpg'],
    ['density descriptors', '<img srcset="/1x.jpg, /2x.jpg 2x">', 'https://blog.example.com/2x.jpg'],
    ['a picture source', '<picture><source srcset="/p.webp 800w"><img src="/fallback.jpg"></picture>', 'https://blog.example.com/p.webp'],
    ['a skipped local lazy address', '<img data-src="http://localhost/x.png" src="/real.png">', 'https://blog.example.com/real.png'],
    ['a data src of a supported type as it is', '<img src="data:image/png;base64,iVBORw0KGgo=">', 'data:image/png;base64,iVBORw0KGgo='],
    ['a src with a fragment', '<img src="https://cdn.example.org/a.png#x">', 'https://cdn.example.org/a.png'],
  ])('takes %s', (_, html, url) => {
    expect(images(html).images.map((image) => image.url)).toEqual([url]);
  });

  it('drops tracking pixels silently and warns once for images without a public address', () => {
    const result = images(
      '<img src="/pixel.gif" width="1" height="1"><img src="/p2.gif" height="1">' +
        '<img src="javascript:alert(1)" alt="Evil"><img src="data:image/svg+xml;base64,AA"><img src="file:///etc/passwd">',
    );
    expect(result.images).toEqual([]);
    expect(result.warnings).toEqual([IMAGE_WITHOUT_ADDRESS]);
    expect(result.html).toContain('[Image not imported: Evil]');
    expect(result.html).not.toContain('pixel');
  });

  it('keeps 32 of 40 images, warns once and leaves the alt text of the rest', () => {
    const many = Array.from({ length: 40 }, (_, i) => `<img src="/i${i + 1}.png"${i % 2 ? ` alt="Alt ${i + 1}"` : ''}>`).join('');
    const result = images(many);
    expect(result.images).toHaveLength(32);
    expect(result.images.at(-1)).toEqual({ key: 'blog-image-32', url: 'https://blog.example.com/i32.png', alt: 'Alt 32' });
    expect(result.warnings).toEqual([TOO_MANY_IMAGES]);
    const leftOut = result.html.match(/\[Image not imported: [^\]]*\]/g);
    expect(leftOut).toEqual(['[Image not imported: Alt 34]', '[Image not imported: Alt 36]', '[Image not imported: Alt 38]', '[Image not imported: Alt 40]']);
    expect(result.html).toContain('<img data-blog-image="blog-image-1" alt="">');
  });
});

describe('structure', () => {
  it('rebuilds only the allowed elements and public links', () => {
    const result = extract(
      article(`
        <div class="intro" style="color:red" onclick="x()"><p>Read <a href="javascript:alert(1)">this</a>,
          <a href="/about#team" onclick="x()">about</a>, <a href="mailto:a@b.c">mail</a> and
          <a href="http://10.0.0.1.local/">local</a>.</p></div>
        <figure><img src="/f.png" alt="F"><figcaption>Caption</figcaption></figure>
        <ol start="3"><li>three</li></ol><ol start="123456"><li>x</li></ol><ul><li>dot</li></ul>
        <span><em>em</em></span><script>alert(1)</script><iframe src="/x"></iframe>`),
    );
    expect(result.html).toContain('Read <a>this</a>');
    expect(result.html).toContain('<a href="https://blog.example.com/about">about</a>');
    expect(result.html).toContain('<a>mail</a>');
    expect(result.html).toContain('<a>local</a>');
    expect(result.html).toContain('<img data-blog-image="blog-image-1" alt="F"><p>Caption</p>\n');
    expect(result.html).toContain('<ol data-tight="true" start="3"><li>three</li></ol><ol data-tight="true"><li>x</li></ol>');
    expect(result.html).toContain('<ul data-tight="true">');
    expect(result.html).toContain('<em>em</em>');
    expect(result.html).not.toMatch(/style|onclick|script|iframe|div|span|figure/);
  });

  it('imports 100 nested elements and refuses 101', () => {
    const nested = (depth: number) => article(`${'<div>'.repeat(depth - 1)}<p>deep</p>${'</div>'.repeat(depth - 1)}`);
    expect(extract(nested(100)).html).toContain('<p>deep</p>');
    expect(() => extract(nested(101))).toThrow(TOO_DEEP);
  });

  it('handles a page nested far deeper than any recursion would', () => {
    const deep = `${'<span>'.repeat(20_000)}x${'</span>'.repeat(20_000)}`;
    expect(() => extract(page(`<aside>${deep}</aside><article><p>${LONG.repeat(3)}</p></article>`))).not.toThrow();
  });
});

describe('title', () => {
  const body = `<p>${LONG.repeat(3)}</p>`;
  it.each([
    ['the article heading', page(`<h1>Site</h1><article><h1> The   post </h1>${body}</article>`, '<meta property="og:title" content="OG">'), 'The post'],
    ['the first heading of the page', page(`<h1>Site name</h1><article>${body}</article>`, '<meta property="og:title" content="OG">'), 'Site name'],
    ['og:title', page(`<article>${body}</article>`, '<title>Doc</title><meta property="og:title" content="  OG title ">'), 'OG title'],
    ['the document title', page(`<article>${body}</article>`, '<title>Doc title</title>'), 'Doc title'],
    ['the host', page(`<article>${body}</article>`), 'blog.example.com'],
  ])('comes from %s', (_, html, title) => {
    const result = extract(html);
    expect(result.title).toBe(title);
    expect(result.html.match(/<h1>/g)).toHaveLength(1);
  });

  it('is cut to 300 characters and put first when the article has no heading', () => {
    const result = extract(page(`<article>${body}</article>`, `<title>${'T'.repeat(400)}</title>`));
    expect(result.title).toHaveLength(300);
    expect(result.html.startsWith(`<h1>${'T'.repeat(300)}</h1>`)).toBe(true);
  });
});
