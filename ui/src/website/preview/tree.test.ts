import { parse, serialize } from 'parse5';
import { describe, expect, it } from 'vitest';
import { descendants, parseDocument } from './tree';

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
