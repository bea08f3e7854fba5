import { parse, serialize } from 'parse5';
import { describe, expect, it } from 'vitest';
import { appendDom, appendDomInSlices, inertBody, inertBodyInSlices, inertDocument, parseInSlices } from './inertHtml';

// Texts whose tokens fall across the parser's pieces: line ends, a character outside the
// basic plane, character references, raw text, a template and foreign content.
const PAGES = [
  '<!doctype html><title>T&amp;t</title><p>one\r\ntwo\r\n</p>',
  '<p>😀 face &eacute;&#x1F600; and &notanentity; done</p>',
  '<script>if (a < b) document.write("</p>")</script><style>p > a { color: red }</style><textarea>\r\n x</textarea>',
  '<template><p>inside</template><table><tr><td>cell<td>two</table><svg viewBox="0 0 1 1"><circle r="1"/></svg>',
  '<p unclosed attr="a b"><b><i>misnested</b></i><!-- a comment --><br/>',
  '',
];

describe('parsing and rebuilding a page in slices', () => {
  it('gives what parsing at once gives, whatever the pieces', async () => {
    for (const page of PAGES) {
      for (const piece of [1, 2, 3, 7, 64]) {
        expect(serialize(await parseInSlices(page, piece)), `${piece}: ${page}`).toBe(serialize(parse(page)));
      }
    }
  });

  it('rebuilds a long, deep page as the whole rebuild does', async () => {
    const deep = `${'<div>'.repeat(300)}deep${'</div>'.repeat(300)}`;
    const long = Array.from({ length: 2000 }, (_, i) => `<p id="p${i}">Paragraph <a href="#${i}">${i}</a> text</p>`).join('');
    for (const page of [...PAGES, deep + long]) {
      const sliced = await inertBodyInSlices(page);
      const whole = inertBody(page);
      expect(sliced.title).toBe(whole.title);
      expect(sliced.body.innerHTML).toBe(whole.body.innerHTML);
    }
    const target = inertDocument();
    const [a, b] = [target.createElement('div'), target.createElement('div')];
    const nodes = parse(deep + long).childNodes;
    appendDom(target, a, nodes);
    await appendDomInSlices(target, b, nodes);
    expect(b.innerHTML).toBe(a.innerHTML);
  });
});
