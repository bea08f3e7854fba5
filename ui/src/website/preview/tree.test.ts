import { parse, serialize, serializeOuter } from 'parse5';
import { describe, expect, it } from 'vitest';
import { drain } from '../../editor/inertHtml';
import { descendants, parseDocument, parseDocumentSteps, serializeSteps, type TreeElement } from './tree';

describe('parseDocument', () => {
  // Foster parenting, the adoption agency, merged text, template contents, foreign content
  // and attributes moved onto html and body.
  it.each([
    '<p>one two <b>three <i>four</b> five</i> six</p>',
    '<table>a b<tr><td>c</td></tr>d e<tr>f</table> g',
    '<div>text &amp; more\r\nlines<template><span>in template</span> text</template> after</div>',
    '<svg viewBox="0 0 1 1"><foreignObject><p>x y</p></foreignObject><path d="M0 0"/></svg><math><mi>z</mi></math>',
    '<html lang="en"><body class="a"><p>x<html data-x="1"><body data-y="2" class="b">y',
    '<ul><li>one<li>two</ul><a href="#">link <a href="#2">nested</a></a>',
  ])('gives the same tree as parse5 for %s', (source) => {
    const lean = parseDocument(source);
    const standard = parse(source);
    expect(serialize(lean)).toBe(serialize(standard));
    const shape = (root: typeof lean) => descendants(root).map((e) => [e.tagName, e.namespaceURI, e.parentNode?.nodeName, e.childNodes.length]);
    expect(shape(lean)).toEqual(shape(standard));
  });
});

describe('parsing and writing out in steps', () => {
  it('gives the markup of a parse and a write at once, for any piece size', () => {
    const blocks = Array.from(
      { length: 120 },
      (_, n) => `<div class="b${n}" title='a"b'><p>Text ${n} &amp; <em>more</em>\u00a0</p><img src="x.png" alt="&lt;"><br></div>`,
    ).join('');
    const source =
      `<!doctype html><html lang="en"><head><title>T &lt; u</title><style>p>em{color:red}</style><script>if (a < b && c) {}</script></head>` +
      `<body class="page"><template><p>in a template</p>${blocks}</template><svg viewBox="0 0 2 2"><g>${'<path d="M0 0"/>'.repeat(300)}</g></svg>` +
      `<section><article>${blocks}</article></section><textarea>a &lt; b</textarea><!-- a note --><pre>\nline</pre><table>x<tr><td>${blocks}</td></tr></table></body></html>`;
    const rootOf = (document: ReturnType<typeof parseDocument>) => document.childNodes.find((node): node is TreeElement => node.nodeName === 'html')!;
    const whole = serializeOuter(rootOf(parse(source)));
    for (const piece of [1, 7, 4096, source.length]) {
      const root = rootOf(drain(parseDocumentSteps(source, piece)));
      expect(serializeOuter(root), `parsed in pieces of ${piece}`).toBe(whole);
      expect(drain(serializeSteps(root)), `written in steps, parsed in pieces of ${piece}`).toBe(whole);
    }
  });
});
