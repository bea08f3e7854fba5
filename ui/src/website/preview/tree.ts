// The little the preview builder needs of parse5's own tree: attributes by their written
// names, text, walks and edits. The builder works on this tree from parsing to writing out,
// so a build makes no DOM nodes at all (in the web view or in a test).
import { defaultTreeAdapter, html, Parser, serializeOuter, type DefaultTreeAdapterMap, type DefaultTreeAdapterTypes as P5, type Token } from 'parse5';
import { drain, isElement, PARSE_PIECE, writeInPieces } from '../../editor/inertHtml';

export type TreeElement = P5.Element;
export type TreeNode = P5.ChildNode;

export const HTML_NS = html.NS.HTML;

// Parses a document to the same tree as parse5's own adapter, with less left for the
// collector: lists sized to what they hold (a pushed-to list reserves room for 17 entries)
// and each text node's value made one string once its text is complete (running text
// comes in one piece per word and space, which would stay a chain of joined pieces).
export function parseDocument(source: string): P5.Document {
  return drain(parseDocumentSteps(source));
}

// parseDocument a piece of the text at a time (the tokenizer takes a text in pieces, as
// from a stream), yielding after each.
export function* parseDocumentSteps(source: string, piece = PARSE_PIECE): Generator<void, P5.Document> {
  let open: P5.TextNode | null = null;
  const close = () => {
    // Reading a character of a joined string makes V8 copy it into one.
    if (open !== null && open.value.length > 12) open.value.charCodeAt(0);
    open = null;
  };
  const adapter: typeof defaultTreeAdapter = {
    ...defaultTreeAdapter,
    createElement(tagName, namespaceURI, attrs) {
      close();
      return { nodeName: tagName, tagName, attrs: attrs.length === 0 ? attrs : attrs.slice(), namespaceURI, childNodes: [], parentNode: null };
    },
    appendChild(parent, node) {
      if (parent.childNodes.length === 0) parent.childNodes = [node];
      else parent.childNodes.push(node);
      node.parentNode = parent;
    },
    insertText(parent, text) {
      const last = parent.childNodes.at(-1);
      if (last !== undefined && defaultTreeAdapter.isTextNode(last)) {
        last.value += text;
        if (last === open) return;
        close();
        open = last;
        return;
      }
      close();
      open = defaultTreeAdapter.createTextNode(text);
      adapter.appendChild(parent, open);
    },
  };
  const parser = new Parser<DefaultTreeAdapterMap>({ treeAdapter: adapter });
  yield* writeInPieces(parser, source, piece);
  close();
  return parser.document;
}

// A subtree of fewer nodes than this is written out in one step.
const WRITTEN_AT_ONCE = 256;

// Up to `limit` of the nodes below the node.
export function nodesBelow(node: P5.ParentNode, limit: number): number {
  let count = 0;
  const stack: P5.ParentNode[] = [node];
  while (stack.length > 0 && count < limit) {
    for (const child of stack.pop()!.childNodes) {
      count++;
      if (isElement(child)) stack.push(child);
    }
  }
  return count;
}

// The element's tags as the serializer writes them around no children.
export const emptyCopy = (element: TreeElement) => serializeOuter({ ...element, childNodes: [] });

// serializeOuter(node) in steps: a large element's start tag, each of its children, then
// its end tag, with a yield between pieces; a small subtree is one piece.
export function* serializeSteps(node: TreeElement): Generator<void, string> {
  const pieces: string[] = [];
  const stack: { nodes: readonly TreeNode[]; index: number; endTag: string }[] = [];
  let nodes: readonly TreeNode[] = [node];
  let index = 0;
  for (;;) {
    if (index < nodes.length) {
      const child = nodes[index++]!;
      const large =
        isElement(child) && !(child.tagName === 'template' && child.namespaceURI === HTML_NS) && nodesBelow(child, WRITTEN_AT_ONCE) >= WRITTEN_AT_ONCE;
      if (!large) {
        pieces.push(serializeOuter(child));
      } else {
        const shell = emptyCopy(child);
        const endTag = `</${child.tagName}>`;
        pieces.push(shell.slice(0, shell.length - endTag.length));
        stack.push({ nodes, index, endTag });
        nodes = child.childNodes;
        index = 0;
      }
      yield;
    } else {
      const top = stack.pop();
      if (!top) break;
      pieces.push(top.endTag);
      ({ nodes, index } = top);
    }
  }
  return pieces.join('');
}

export const SVG_NS = html.NS.SVG;

// The attribute's name as the markup writes it (and the DOM's `name` reads it).
export function qualifiedName(attr: Token.Attribute): string {
  switch (attr.namespace) {
    case undefined:
    case '':
      return attr.name;
    case html.NS.XML:
      return `xml:${attr.name}`;
    case html.NS.XMLNS:
      return attr.name === 'xmlns' ? 'xmlns' : `xmlns:${attr.name}`;
    case html.NS.XLINK:
      return `xlink:${attr.name}`;
    default:
      return attr.prefix ? `${attr.prefix}:${attr.name}` : attr.name;
  }
}

export function getAttr(element: TreeElement, name: string): string | null {
  for (const attr of element.attrs) if (qualifiedName(attr) === name) return attr.value;
  return null;
}

export const hasAttr = (element: TreeElement, name: string) => getAttr(element, name) !== null;

export function setAttr(element: TreeElement, name: string, value: string): void {
  for (const attr of element.attrs) {
    if (qualifiedName(attr) === name) {
      attr.value = value;
      return;
    }
  }
  // A copy to the new size: a pushed-to list would reserve room for 17 more.
  element.attrs = element.attrs.concat({ name, value });
}

export function removeAttr(element: TreeElement, name: string): void {
  for (const attr of element.attrs) {
    if (qualifiedName(attr) === name) {
      element.attrs = element.attrs.filter((kept) => qualifiedName(kept) !== name);
      return;
    }
  }
}

// The class names, as a DOM class list reads them.
export const classesOf = (element: TreeElement) => (getAttr(element, 'class') ?? '').split(/[\t\n\f\r ]+/).filter(Boolean);

export function addClass(element: TreeElement, name: string): void {
  const classes = new Set(classesOf(element));
  classes.add(name);
  setAttr(element, 'class', [...classes].join(' '));
}

// The element's text nodes in order, as a DOM walk of its text nodes finds them.
export function textNodesOfTree(node: P5.ParentNode, into: P5.TextNode[] = []): P5.TextNode[] {
  for (const child of node.childNodes) {
    if (child.nodeName === '#text') into.push(child as P5.TextNode);
    else if (isElement(child)) textNodesOfTree(child, into);
  }
  return into;
}

export function setText(element: TreeElement, text: string): void {
  for (const child of element.childNodes) child.parentNode = null;
  element.childNodes = [];
  if (text !== '') defaultTreeAdapter.insertText(element, text);
}

export function newElement(tagName: string, attrs: Record<string, string> = {}, text?: string): TreeElement {
  const element = defaultTreeAdapter.createElement(
    tagName,
    HTML_NS,
    Object.entries(attrs).map(([name, value]) => ({ name, value })),
  );
  if (text !== undefined) setText(element, text);
  return element;
}

export function childElements(parent: P5.ParentNode): TreeElement[] {
  return parent.childNodes.filter(isElement);
}

// Every element below `root` in document order (template contents are not children).
export function descendants(root: P5.ParentNode, into: TreeElement[] = []): TreeElement[] {
  for (const child of root.childNodes) {
    if (isElement(child)) {
      into.push(child);
      descendants(child, into);
    }
  }
  return into;
}

// Puts `nodes` in the place of `node` in its parent.
export function replaceNode(node: TreeNode, ...nodes: TreeNode[]): void {
  const parent = node.parentNode;
  if (!parent) return;
  const at = parent.childNodes.indexOf(node);
  for (const inserted of nodes) inserted.parentNode = parent;
  parent.childNodes.splice(at, 1, ...nodes);
  node.parentNode = null;
}

export function prependChildren(parent: TreeElement, ...nodes: TreeNode[]): void {
  for (const node of nodes) node.parentNode = parent;
  parent.childNodes.unshift(...nodes);
}

export const appendChild = (parent: TreeElement, node: TreeNode) => defaultTreeAdapter.appendChild(parent, node);
export const appendText = (parent: TreeElement, text: string) => defaultTreeAdapter.insertText(parent, text);
