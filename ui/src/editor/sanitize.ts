// The display form of a raw HTML block: the text is parsed inert with parse5, dangerous
// elements are removed with their content, images become their alt text, unknown elements
// give way to their children, and risky attributes and link addresses are dropped. The
// stored text is never changed; this is only what the editor shows.
import { html, serialize, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import { appendDom, isElement, parsePage } from './inertHtml';
import { isJavascriptAddress, squeezed } from './rules';

const REFUSED = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base',
  'noscript', 'template', 'portal', 'svg', 'math', 'canvas', 'audio', 'video', 'source', 'track', 'picture',
  'form', 'input', 'textarea', 'select', 'option', 'optgroup', 'button', 'marquee', 'dialog', 'slot', 'param',
  'map', 'area',
]);

const ALLOWED = new Set([
  'a', 'abbr', 'address', 'article', 'aside', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code',
  'col', 'colgroup', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'footer',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'i', 'ins', 'kbd', 'li', 'main', 'mark', 'nav',
  'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'section', 'small', 'span', 'strong', 'sub', 'summary',
  'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'u', 'ul', 'var', 'wbr',
]);

const DROPPED_ATTRIBUTES = new Set([
  'src', 'srcset', 'data', 'poster', 'background', 'lowsrc', 'dynsrc', 'action', 'formaction', 'ping', 'srcdoc',
  'cite', 'usemap', 'profile', 'longdesc', 'manifest', 'archive', 'codebase', 'xlink:href', 'style', 'is',
  'contenteditable', 'draggable', 'autofocus',
]);

function keepAttribute(attr: P5.Element['attrs'][number]): boolean {
  const name = attr.name.toLowerCase();
  if (name.startsWith('on') || DROPPED_ATTRIBUTES.has(name)) return false;
  if (name === 'href') {
    return !isJavascriptAddress(attr.value) && /^(https?|mailto):/i.test(squeezed(attr.value));
  }
  return true;
}

function textNode(value: string, parentNode: P5.ParentNode): P5.TextNode {
  return { nodeName: '#text', value, parentNode };
}

// The cleaned replacement of one node (none, itself, or what takes its place).
function clean(node: P5.ChildNode, parent: P5.ParentNode): P5.ChildNode[] {
  if (!isElement(node)) return node.nodeName === '#text' || node.nodeName === '#comment' ? [node] : [];
  const tag = node.tagName.toLowerCase();
  // Elements of other namespaces only live inside svg and math, which go whole.
  if (node.namespaceURI !== html.NS.HTML || REFUSED.has(tag)) return [];
  if (tag === 'img') {
    const alt = node.attrs.find((a) => a.name === 'alt');
    return [textNode(alt?.value ?? '', parent)];
  }
  if (!ALLOWED.has(tag)) return node.childNodes.flatMap((child) => clean(child, parent));
  node.attrs = node.attrs.filter(keepAttribute);
  cleanChildren(node);
  return [node];
}

function cleanChildren(parent: P5.ParentNode): void {
  const children = parent.childNodes.flatMap((child) => clean(child, parent));
  for (const child of children) child.parentNode = parent;
  parent.childNodes = children;
}

function cleanedBody(raw: string): P5.Element {
  const { body } = parsePage(raw);
  cleanChildren(body);
  return body;
}

// The sanitised rendering as HTML text.
export function sanitizeRawHtml(raw: string): string {
  return serialize(cleanedBody(raw));
}

// The sanitised rendering as DOM nodes of `target`, built from the cleaned tree itself
// (the cleaned text is never parsed again, so no parser quirk can revive what was removed).
export function sanitizedFragment(raw: string, target: Document = document): DocumentFragment {
  const fragment = target.createDocumentFragment();
  appendDom(target, fragment, cleanedBody(raw).childNodes);
  return fragment;
}
