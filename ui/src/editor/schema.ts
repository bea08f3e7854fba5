// The one document schema of every editor: the basic schema with lists, then aligned
// tables, raw HTML blocks, cards and website targets on paragraphs and headings.
import { Schema, type DOMOutputSpec, type MarkSpec, type NodeSpec } from 'prosemirror-model';
import { marks as basicMarks, nodes as basicNodes } from 'prosemirror-schema-basic';
import { cellAlignFrom, isAllowedHref, isJavascriptAddress, normalizeCardKind } from './rules';
import { sanitizedFragment } from './sanitize';

function websiteTarget(dom: HTMLElement): string | null {
  return dom.getAttribute('data-website-target');
}

function targetAttrs(value: unknown): Record<string, string> {
  return value == null ? {} : { 'data-website-target': String(value) };
}

function cellSpec(tag: 'td' | 'th'): NodeSpec {
  return {
    content: 'inline*',
    isolating: true,
    attrs: { align: { default: null } },
    parseDOM: [
      {
        tag,
        getAttrs: (dom: HTMLElement) => ({
          align: cellAlignFrom(dom.getAttribute('style'), dom.getAttribute('data-align')),
        }),
      },
    ],
    toDOM(node) {
      // Built by hand: a style given through the serialiser's attributes would be
      // rewritten by the browser as "text-align: left;".
      const dom = document.createElement(tag);
      const align = node.attrs.align as string | null;
      if (align) {
        dom.setAttribute('data-align', align);
        dom.setAttribute('style', `text-align:${align}`);
      }
      return { dom, contentDOM: dom };
    },
  };
}

function listStart(dom: HTMLElement): number {
  const start = dom.getAttribute('start');
  const order = start === null ? 1 : parseInt(start, 10);
  return Number.isNaN(order) ? 1 : order;
}

function listTight(dom: HTMLElement): boolean {
  return dom.hasAttribute('data-tight');
}

const nodes = {
  doc: { content: 'block+' },
  paragraph: {
    content: 'inline*',
    group: 'block',
    attrs: { websiteTarget: { default: null } },
    parseDOM: [{ tag: 'p', getAttrs: (dom: HTMLElement) => ({ websiteTarget: websiteTarget(dom) }) }],
    toDOM: (node) => ['p', targetAttrs(node.attrs.websiteTarget), 0],
  },
  blockquote: basicNodes.blockquote,
  horizontal_rule: basicNodes.horizontal_rule,
  heading: {
    content: 'inline*',
    group: 'block',
    defining: true,
    attrs: { level: { default: 1 }, websiteTarget: { default: null } },
    parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({
      tag: `h${level}`,
      getAttrs: (dom: HTMLElement) => ({ level: Math.min(4, level), websiteTarget: websiteTarget(dom) }),
    })),
    toDOM: (node) => [`h${node.attrs.level}`, targetAttrs(node.attrs.websiteTarget), 0],
  },
  code_block: {
    content: 'text*',
    marks: '',
    group: 'block',
    code: true,
    defining: true,
    attrs: { params: { default: '' } },
    parseDOM: [
      {
        tag: 'pre',
        preserveWhitespace: 'full',
        getAttrs: (dom: HTMLElement) => ({ params: dom.getAttribute('data-params') ?? '' }),
      },
    ],
    toDOM: (node) => ['pre', node.attrs.params ? { 'data-params': node.attrs.params } : {}, ['code', 0]],
  },
  text: basicNodes.text,
  image: {
    inline: true,
    group: 'inline',
    draggable: true,
    attrs: { src: { default: '' }, alt: { default: null }, title: { default: null } },
    parseDOM: [
      {
        tag: 'img[src]',
        getAttrs: (dom: HTMLElement) => ({
          src: dom.getAttribute('src'),
          title: dom.getAttribute('title'),
          alt: dom.getAttribute('alt'),
        }),
      },
    ],
    toDOM(node) {
      const { src, alt, title } = node.attrs as { src: string; alt: string | null; title: string | null };
      return ['img', { src: isJavascriptAddress(src) ? null : src, alt, title }];
    },
  },
  hard_break: basicNodes.hard_break,
  ordered_list: {
    content: 'list_item+',
    group: 'block',
    attrs: { order: { default: 1 }, tight: { default: false } },
    parseDOM: [
      {
        tag: 'ol',
        getAttrs: (dom: HTMLElement) => ({
          order: listStart(dom),
          tight: listTight(dom),
        }),
      },
    ],
    toDOM: (node) => [
      'ol',
      { start: node.attrs.order === 1 ? null : node.attrs.order, 'data-tight': node.attrs.tight ? 'true' : null },
      0,
    ],
  },
  bullet_list: {
    content: 'list_item+',
    group: 'block',
    attrs: { tight: { default: false } },
    parseDOM: [{ tag: 'ul', getAttrs: (dom: HTMLElement) => ({ tight: listTight(dom) }) }],
    toDOM: (node) => ['ul', { 'data-tight': node.attrs.tight ? 'true' : null }, 0],
  },
  list_item: {
    content: 'paragraph block*',
    defining: true,
    parseDOM: [{ tag: 'li' }],
    toDOM: () => ['li', 0],
  },
  html_block: {
    atom: true,
    selectable: true,
    group: 'block',
    attrs: { html: { default: '' } },
    parseDOM: [{ tag: 'div[data-raw-html]', getAttrs: (dom: HTMLElement) => ({ html: dom.getAttribute('data-raw-html') ?? '' }) }],
    toDOM(node): DOMOutputSpec {
      const html = node.attrs.html as string;
      const dom = document.createElement('div');
      dom.className = 'html-block';
      dom.setAttribute('data-raw-html', html);
      dom.appendChild(sanitizedFragment(html, document));
      return dom;
    },
  },
  table: {
    content: 'table_row+',
    group: 'block',
    isolating: true,
    parseDOM: [{ tag: 'table' }],
    toDOM: () => ['table', { class: 'w-table' }, ['tbody', 0]],
  },
  table_row: {
    content: '(table_cell | table_header)+',
    parseDOM: [{ tag: 'tr' }],
    toDOM: () => ['tr', 0],
  },
  table_cell: cellSpec('td'),
  table_header: cellSpec('th'),
  card: {
    content: 'block+',
    group: 'block',
    defining: true,
    isolating: true,
    attrs: { kind: { default: 'card' } },
    parseDOM: [{ tag: 'aside[data-card]', getAttrs: (dom: HTMLElement) => ({ kind: normalizeCardKind(dom.getAttribute('data-card')) }) }],
    toDOM: (node) => ['aside', { class: 'w-card', 'data-card': node.attrs.kind }, 0],
  },
} satisfies Record<string, NodeSpec>;

const marks = {
  link: {
    attrs: { href: {}, title: { default: null } },
    inclusive: false,
    parseDOM: [
      {
        tag: 'a[href]',
        getAttrs: (dom: HTMLElement) => ({ href: dom.getAttribute('href'), title: dom.getAttribute('title') }),
      },
    ],
    toDOM(mark) {
      const { href, title } = mark.attrs as { href: string; title: string | null };
      return ['a', { href: isAllowedHref(href) ? href : null, title }, 0];
    },
  },
  em: basicMarks.em,
  strong: basicMarks.strong,
  code: basicMarks.code,
} satisfies Record<string, MarkSpec>;

export type NodeName = keyof typeof nodes;
export type MarkName = keyof typeof marks;

export const schema = new Schema<NodeName, MarkName>({ nodes, marks });
