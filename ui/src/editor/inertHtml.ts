// HTML from documents is parsed with parse5, never by the live page, and the DOM that the
// editor reads it from is built node by node in a detached document that has no browsing
// context: nothing in it runs, loads or fetches.
import { html, parse, type DefaultTreeAdapterTypes as P5 } from 'parse5';

let detached: Document | undefined;

// A document of its own, used only to hold parsed content.
export function inertDocument(): Document {
  detached ??= document.implementation.createHTMLDocument('');
  return detached;
}

export function isElement(node: P5.ChildNode | P5.ParentNode): node is P5.Element {
  return 'tagName' in node;
}

// Appends DOM copies of parse5 nodes to `parent`, creating them in `target`. Template
// contents are left out; an attribute whose name the DOM refuses is skipped.
export function appendDom(target: Document, parent: Node, nodes: readonly P5.ChildNode[]): void {
  for (const node of nodes) {
    if (node.nodeName === '#text') {
      parent.appendChild(target.createTextNode((node as P5.TextNode).value));
    } else if (node.nodeName === '#comment') {
      parent.appendChild(target.createComment((node as P5.CommentNode).data));
    } else if (isElement(node)) {
      const element =
        node.namespaceURI === html.NS.HTML
          ? target.createElement(node.tagName)
          : target.createElementNS(node.namespaceURI, node.tagName);
      for (const attr of node.attrs) {
        try {
          if (attr.namespace) {
            const name = attr.prefix ? `${attr.prefix}:${attr.name}` : attr.name;
            element.setAttributeNS(attr.namespace, name, attr.value);
          } else {
            element.setAttribute(attr.name, attr.value);
          }
        } catch {
          // A name such as `a"b` is fine for the HTML tokenizer but not for the DOM.
        }
      }
      if (node.nodeName !== 'template') appendDom(target, element, node.childNodes);
      parent.appendChild(element);
    }
  }
}

function find(node: P5.ParentNode, test: (element: P5.Element) => boolean): P5.Element | null {
  for (const child of node.childNodes) {
    if (!isElement(child)) continue;
    if (test(child)) return child;
    const inner = find(child, test);
    if (inner) return inner;
  }
  return null;
}

// The text content of a parse5 node, as the DOM's textContent reads it.
export function textOf(node: P5.ParentNode): string {
  let text = '';
  for (const child of node.childNodes) {
    if (child.nodeName === '#text') text += (child as P5.TextNode).value;
    else if (isElement(child)) text += textOf(child);
  }
  return text;
}

export interface ParsedPage {
  // The text of the page's first `title` element, or null when it has none.
  title: string | null;
  // The page's parse5 body element.
  body: P5.Element;
}

export function parsePage(text: string): ParsedPage {
  const page = parse(text);
  const isHtml = (tag: string) => (e: P5.Element) => e.tagName === tag && e.namespaceURI === html.NS.HTML;
  const title = find(page, isHtml('title'));
  // The parser always gives a page an html element with a body.
  const body = find(page, isHtml('body'))!;
  return { title: title ? textOf(title) : null, body };
}

// The page's body rebuilt in the detached document.
export function inertBody(text: string): { title: string | null; body: HTMLElement } {
  const { title, body } = parsePage(text);
  const target = inertDocument();
  const holder = target.createElement('body');
  appendDom(target, holder, body.childNodes);
  return { title, body: holder };
}
