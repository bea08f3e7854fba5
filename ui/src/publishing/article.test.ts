import { describe, expect, it } from 'vitest';
import {
  BAD_LINK,
  BAD_START,
  BODY_H1,
  convertArticle,
  EMPTY_FORM,
  EVENT_HANDLERS,
  FOREIGN_IMAGE,
  IMAGE_NOT_UPLOADED,
  LAYOUT,
  MERGED_CELLS,
  NO_TEXT,
  NO_TITLE,
  OPENING_H1,
  replaceImageAddresses,
  TOO_LARGE,
  TOO_MANY_IMAGES,
  unsupported,
} from './article';

const image = (n: number) => `.quillo/assets/generated-${String(n).padStart(8, '0')}-aaaa-4bbb-8ccc-ABCDEF012345.png`;
const form = (title = 'Launch notes') => ({ ...EMPTY_FORM, title, author_id: 'a', category_ids: ['c1'] });
const md = (text: string, title?: string) => convertArticle(text, 'notes.md', form(title));
const page = (text: string, id = 'page.html', title?: string) => convertArticle(text, id, form(title));

describe('article conversion', () => {
  it('writes allowed Markdown as escaped HTML with the form details', () => {
    const result = md('Hello **world** & <em>"friends"</em>\n\n- one\n- two\n\n![A cat](' + image(1) + ')\n');
    expect(result.losses).toEqual([]);
    expect(result.conversions).toEqual([]);
    expect(result.content).toEqual({
      schema_version: 1,
      ...form(),
      body_html:
        '<p>Hello <strong>world</strong> &amp; <em>&quot;friends&quot;</em></p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n' +
        `<p><img src="${image(1)}" alt="A cat"></p>`,
      featured_asset_id: null,
      asset_ids: [],
    });
    expect(result.referencedAssetPaths).toEqual([image(1)]);
  });

  it.each([
    ['strike-through', () => md('Some ~~old~~ text'), [unsupported('s')]],
    ['a web image', () => md('Text ![x](https://example.com/a.png)'), [FOREIGN_IMAGE]],
    ['an event handler', () => md('<p onclick="steal()">Text</p>'), [EVENT_HANDLERS]],
    ['a script link', () => md('<a href="javascript:alert(1)">Text</a>'), [BAD_LINK]],
    ['a link with a backslash', () => md('<a href="https://example.com\\@evil.test/">Text</a>'), [BAD_LINK]],
    ['a link with a user name', () => md('<a href="https://me:pw@example.com/">Text</a>'), [BAD_LINK]],
    ['a relative link', () => md('[Text](other.md)'), [BAD_LINK]],
    ['ol start 0', () => page('<ol start="0"><li>Text</li></ol>'), [BAD_START]],
    ['ol start 10001', () => page('<ol start="10001"><li>Text</li></ol>'), [BAD_START]],
    ['a merged cell', () => page('<table><tr><td rowspan="2">Text</td></tr></table>'), [MERGED_CELLS]],
    ['no title and no heading', () => md('Text', ''), [NO_TITLE]],
    ['only an image', () => md(`![x](${image(1)})`), [NO_TEXT]],
    ['text past 1 MiB', () => md('é'.repeat(524_288) + 'x'), [TOO_LARGE]],
  ])('%s is a loss', (_name, convert, losses) => {
    expect(convert().losses).toEqual(losses);
  });

  it('lists each loss once, in the order first seen', () => {
    const result = page('<p onclick="a()">x<s>y</s><del>z</del></p><p onmouseover="b()"><s>w</s></p>');
    expect(result.losses).toEqual([EVENT_HANDLERS, unsupported('s'), unsupported('del')]);
    expect(result.content.body_html).toBe('<p>x</p><p></p>');
  });

  it('keeps ordered list starts from 1 to 10000 and links to the web', () => {
    const result = page('<ol start="1"><li><a href="mailto:me@example.com" class="x">Mail</a></li></ol><ol start="10000"><li>b</li></ol>');
    expect(result.losses).toEqual([]);
    expect(result.content.body_html).toBe(
      '<ol start="1"><li><a href="mailto:me@example.com">Mail</a></li></ol><ol start="10000"><li>b</li></ol>',
    );
  });

  it('drops the opening h1 that gives the title, and makes later ones h2', () => {
    const same = md('# Launch notes\n\nText\n\n# More\n');
    expect(same.content.body_html).toBe('<p>Text</p>\n<h2>More</h2>');
    expect(same.conversions).toEqual([OPENING_H1, BODY_H1]);

    const untitled = md('# From the heading\n\nText', '  ');
    expect(untitled.content.title).toBe('From the heading');
    expect(untitled.losses).toEqual([]);

    const other = md('# Another heading\n\nText');
    expect(other.content.body_html).toBe('<h2>Another heading</h2>\n<p>Text</p>');
    expect(other.conversions).toEqual([BODY_H1]);
  });

  it('unwraps layout elements and tells of their styling once', () => {
    const result = page('<div class="a"><section style="x"><span>Text</span></section></div><div class="b">More</div>');
    expect(result.content.body_html).toBe('TextMore');
    expect(result.conversions).toEqual([LAYOUT]);
  });

  it('reads full pages by their body and strips front matter with CRLF', () => {
    const full = page('<!DOCTYPE html><html><head><title>x</title><script>x()</script></head><body><p>Body</p></body></html>', 'Page.HTM');
    expect(full.content.body_html).toBe('<p>Body</p>');
    expect(full.losses).toEqual([]);

    const fronted = md('---\r\ntitle: x\r\n---  \r\nText after\r\n');
    expect(fronted.content.body_html).toBe('<p>Text after</p>');

    // An .htm id is HTML: a Markdown heading marker stays text.
    expect(page('# Not a heading', 'notes.HTM').content.body_html).toBe('# Not a heading');
  });

  it('allows 30 images and refuses 31, listing each path once', () => {
    const images = (n: number) => Array.from({ length: n }, (_, i) => `![x](${image(i)})`).join('\n') + '\n\nText';
    expect(md(images(30)).losses).toEqual([]);
    expect(md(images(31)).losses).toEqual([TOO_MANY_IMAGES]);
    expect(md(`![a](${image(1)}) ![b](${image(1)}) Text`).referencedAssetPaths).toEqual([image(1)]);
  });
});

describe('image address replacement', () => {
  const content = md(`Text <a href="https://e.com/?a=1&amp;b=&quot;2&quot;">&lt;x&gt;</a>\n\n![A "cat"](${image(1)}) ![again](${image(1)}) ![b](${image(2)})`).content;

  it('points each image at its uploaded asset and lists the distinct ids', () => {
    const replaced = replaceImageAddresses(content, new Map([[image(1), 'asset-1'], [image(2), 'asset-2']]));
    expect(replaced.asset_ids).toEqual(['asset-1', 'asset-2']);
    expect(replaced.body_html).toBe(
      '<p>Text <a href="https://e.com/?a=1&amp;b=&quot;2&quot;">&lt;x&gt;</a></p>\n' +
        '<p><img src="orvane-asset:asset-1" alt="A &quot;cat&quot;"> <img src="orvane-asset:asset-1" alt="again"> ' +
        '<img src="orvane-asset:asset-2" alt="b"></p>',
    );
  });

  it.each([
    ['missing', new Map([[image(1), 'asset-1']])],
    ['not an id', new Map([[image(1), 'asset-1'], [image(2), 'asset/2']])],
    ['too long', new Map([[image(1), 'asset-1'], [image(2), 'a'.repeat(129)]])],
  ])('fails when an uploaded id is %s', (_name, uploaded) => {
    expect(() => replaceImageAddresses(content, uploaded)).toThrow(IMAGE_NOT_UPLOADED);
  });
});
