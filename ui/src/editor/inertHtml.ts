// HTML from documents is parsed with parse5, never by the live page, and the DOM that the
// editor reads it from is built node by node in a detached document that has no browsing
// context: nothing in it runs, loads or fetches.
import { html, parse, Parser, type DefaultTreeAdapterMap, type DefaultTreeAdapterTypes as P5 } from 'parse5';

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
      const element = elementOf(target, node);
      if (node.nodeName !== 'template') appendDom(target, element, node.childNodes);
      parent.appendChild(element);
    }
  }
}

// A DOM copy of a parse5 element, without its children.
function elementOf(target: Document, node: P5.Element): Element {
  const element =
    node.namespaceURI === html.NS.HTML ? target.createElement(node.tagName) : target.createElementNS(node.namespaceURI, node.tagName);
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
  return element;
}

// A long page's parsing and rebuilding run in slices of about this long, with the page's
// other tasks (keys, frames) let through between them.
const SLICE_MS = 25;
// The parser is given the text in pieces of this many characters.
export const PARSE_PIECE = 32 * 1024;

// Resolves in a task of its own, after the page's waiting tasks (a message, not a timer,
// whose shortest delay grows when they nest).
export const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

// Calls `step` until it answers false, yielding to the page whenever a slice is used up.
async function inSlices(step: () => boolean): Promise<void> {
  let start = performance.now();
  while (step()) {
    if (performance.now() - start < SLICE_MS) continue;
    await nextTask();
    start = performance.now();
  }
}

// Runs a generator that yields between its steps to its end in slices, and gives what it
// returns. Once `signal` is aborted it stops at its next step, rejecting with the reason.
export async function stepsInSlices<T>(steps: Generator<void, T>, signal?: AbortSignal): Promise<T> {
  let result: { value: T } | undefined;
  await inSlices(() => {
    signal?.throwIfAborted();
    const next = steps.next();
    if (!next.done) return true;
    result = { value: next.value };
    return false;
  });
  return result!.value;
}

// A stepping generator run to its end at once.
export function drain<T>(steps: Generator<void, T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

// Gives the text to the parser's tokenizer a piece at a time, as from a stream, yielding
// between pieces; stops early once `enough` says so.
export function* writeInPieces(parser: Parser<DefaultTreeAdapterMap>, text: string, piece = PARSE_PIECE, enough?: () => boolean): Generator<void, void> {
  for (let at = 0; ; ) {
    const end = Math.min(text.length, at + piece);
    parser.tokenizer.write(text.slice(at, end), end === text.length);
    at = end;
    if (at >= text.length || enough?.()) return;
    yield;
  }
}

// The text parsed as parse5 parses it at once, in slices.
export async function parseInSlices(text: string, piece = PARSE_PIECE): Promise<P5.Document> {
  const parser = new Parser<DefaultTreeAdapterMap>();
  await stepsInSlices(writeInPieces(parser, text, piece));
  return parser.document;
}

// appendDom in slices.
export async function appendDomInSlices(target: Document, parent: Node, nodes: readonly P5.ChildNode[]): Promise<void> {
  const stack: { parent: Node; nodes: readonly P5.ChildNode[]; next: number }[] = [{ parent, nodes, next: 0 }];
  await inSlices(() => {
    for (let n = 0; n < 256 && stack.length > 0; n++) {
      const top = stack.at(-1)!;
      const node = top.nodes[top.next++];
      if (node === undefined) {
        stack.pop();
        continue;
      }
      if (!isElement(node)) {
        appendDom(target, top.parent, [node]);
        continue;
      }
      const element = top.parent.appendChild(elementOf(target, node));
      if (node.nodeName !== 'template') stack.push({ parent: element, nodes: node.childNodes, next: 0 });
    }
    return stack.length > 0;
  });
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
  return pageOf(parse(text));
}

function pageOf(page: P5.Document): ParsedPage {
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

// inertBody in slices.
export async function inertBodyInSlices(text: string): Promise<{ title: string | null; body: HTMLElement }> {
  const { title, body } = pageOf(await parseInSlices(text));
  const target = inertDocument();
  const holder = target.createElement('body');
  await appendDomInSlices(target, holder, body.childNodes);
  return { title, body: holder };
}
