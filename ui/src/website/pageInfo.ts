// The page's search and sharing metadata (title, description, canonical address, robots,
// keywords, author and the Open Graph properties): read from the `head` of its structural
// source, and written back as the smallest text edit of that source, so everything
// outside the edited elements stays byte for byte as it was.
import { parse, Parser, type DefaultTreeAdapterMap, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import type { WebsitePage } from '../backend/types';
import { drain, writeInPieces } from '../editor/inertHtml';
import { MAX_SOURCE_BYTES } from './model';

export type MetadataKey =
  | 'title'
  | 'description'
  | 'canonical'
  | 'robots'
  | 'keywords'
  | 'author'
  | 'ogTitle'
  | 'ogDescription'
  | 'ogImage'
  | 'ogImageAlt'
  | 'ogUrl'
  | 'ogSiteName'
  | 'ogType'
  | 'ogLocale';

export type Metadata = Record<MetadataKey, string>;

interface Field {
  key: MetadataKey;
  element: 'title' | 'link' | 'meta';
  // The attribute that names the element (`name`, `property`, or `rel` for the link).
  attribute: 'name' | 'property' | 'rel' | null;
  value: string;
  label: string;
}

// In key order: new elements are inserted in this order.
export const METADATA_FIELDS: readonly Field[] = [
  { key: 'title', element: 'title', attribute: null, value: '', label: 'SEO title' },
  { key: 'description', element: 'meta', attribute: 'name', value: 'description', label: 'Meta description' },
  { key: 'canonical', element: 'link', attribute: 'rel', value: 'canonical', label: 'Canonical URL' },
  { key: 'robots', element: 'meta', attribute: 'name', value: 'robots', label: 'Robots directives' },
  { key: 'keywords', element: 'meta', attribute: 'name', value: 'keywords', label: 'Keywords' },
  { key: 'author', element: 'meta', attribute: 'name', value: 'author', label: 'Author' },
  { key: 'ogTitle', element: 'meta', attribute: 'property', value: 'og:title', label: 'Open Graph title' },
  { key: 'ogDescription', element: 'meta', attribute: 'property', value: 'og:description', label: 'Open Graph description' },
  { key: 'ogImage', element: 'meta', attribute: 'property', value: 'og:image', label: 'Open Graph image URL' },
  { key: 'ogImageAlt', element: 'meta', attribute: 'property', value: 'og:image:alt', label: 'Image description' },
  { key: 'ogUrl', element: 'meta', attribute: 'property', value: 'og:url', label: 'Open Graph URL' },
  { key: 'ogSiteName', element: 'meta', attribute: 'property', value: 'og:site_name', label: 'Site name' },
  { key: 'ogType', element: 'meta', attribute: 'property', value: 'og:type', label: 'Content type' },
  { key: 'ogLocale', element: 'meta', attribute: 'property', value: 'og:locale', label: 'Locale' },
];

const FIELD = Object.fromEntries(METADATA_FIELDS.map((field) => [field.key, field])) as Record<MetadataKey, Field>;
const ADDRESS_KEYS = new Set<MetadataKey>(['canonical', 'ogUrl', 'ogImage']);
// Properties that describe the previous image, dropped when the image changes.
const IMAGE_DETAILS = ['og:image:secure_url', 'og:image:type', 'og:image:width', 'og:image:height'];

export const MAX_VALUE_CHARS = 8192;

export const UNSUPPORTED_ELEMENT = 'This page has an unsupported metadata element. Reimport its HTML before editing.';
export const RESULT_TOO_BIG = 'The resulting page exceeds the 10 MiB source limit.';
export const changedMeanwhile = (label: string) =>
  `${label} changed while Page information was open. Reset the form to load the latest details.`;
export const invalidText = (label: string) => `${label} must be valid text of at most 8,192 characters.`;
export const invalidAddress = (label: string) => `${label} must be an HTTP or HTTPS address, or a relative path.`;

// U+0000–U+0008, U+000B, U+000C, U+000E–U+001F.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;

export function emptyMetadata(): Metadata {
  return Object.fromEntries(METADATA_FIELDS.map((field) => [field.key, ''])) as Metadata;
}

export function isValidText(value: string): boolean {
  return Array.from(value).length <= MAX_VALUE_CHARS && !CONTROL.test(value);
}

// The address a value names, resolved against the page, when it is http or https without
// credentials; null otherwise (an empty value included).
export function resolveAddress(value: string, pageUrl: string): URL | null {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  let url: URL;
  try {
    url = new URL(trimmed, pageUrl);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) return null;
  return url;
}

export function escapeHtml(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The element that holds the value, as source text; "" for an empty value.
export function elementText(key: MetadataKey, value: string): string {
  if (value === '') return '';
  const field = FIELD[key];
  const escaped = escapeHtml(value);
  if (field.element === 'title') return `<title>${escaped}</title>`;
  if (field.element === 'link') return `<link rel="canonical" href="${escaped}">`;
  return `<meta ${field.attribute}="${field.value}" content="${escaped}">`;
}

// Whether the robots directives ask search engines not to index the page.
export function asksNoIndex(robots: string): boolean {
  return robots.split(/[\s,]+/).some((word) => /^(noindex|none)$/i.test(word));
}

// ---- Reading ----

const isElement = (node: P5.ChildNode): node is P5.Element => 'tagName' in node;
const attr = (element: P5.Element, name: string) => element.attrs.find((a) => a.name === name)?.value ?? null;
const textOf = (element: P5.Element): string =>
  element.childNodes.map((node) => (node.nodeName === '#text' ? (node as P5.TextNode).value : isElement(node) ? textOf(node) : '')).join('');

const sourceOf = (page: WebsitePage) => page.draft_source_html ?? page.original_html;

interface Parsed {
  document: P5.Document;
  html: P5.Element | null;
  head: P5.Element | null;
  body: P5.Element | null;
}

function parsed(source: string): Parsed {
  const document = parse(source, { sourceCodeLocationInfo: true });
  const html = document.childNodes.find((node): node is P5.Element => isElement(node) && node.tagName === 'html') ?? null;
  const child = (tag: string) => html?.childNodes.find((node): node is P5.Element => isElement(node) && node.tagName === tag) ?? null;
  return { document, html, head: child('head'), body: child('body') };
}

const headElements = (head: P5.Element | null) => (head ? head.childNodes.filter(isElement) : []);

function namedMeta(element: P5.Element, names: readonly string[]): boolean {
  if (element.tagName !== 'meta') return false;
  return ['name', 'property'].some((name) => {
    const value = attr(element, name)?.toLowerCase();
    return value !== undefined && names.includes(value);
  });
}

function matches(element: P5.Element, field: Field): boolean {
  if (field.element === 'title') return element.tagName === 'title';
  if (field.element === 'link') {
    return element.tagName === 'link' && (attr(element, 'rel') ?? '').toLowerCase().split(/\s+/).includes('canonical');
  }
  return namedMeta(element, field.key === 'ogImage' ? ['og:image', 'og:image:url'] : [field.value]);
}

function valueOf(element: P5.Element, field: Field): string {
  if (field.element === 'title') return textOf(element);
  return attr(element, field.element === 'link' ? 'href' : 'content') ?? '';
}

function readFrom(head: P5.Element | null): Metadata {
  const elements = headElements(head);
  const values = emptyMetadata();
  for (const field of METADATA_FIELDS) {
    const found = elements.find((element) => matches(element, field));
    if (found) values[field.key] = valueOf(found, field);
  }
  return values;
}

export function readMetadata(page: WebsitePage): Metadata {
  return readFrom(parsedHead(sourceOf(page)));
}

// The text is given to the parser in pieces of this many characters.
const HEAD_PIECE = 16 * 1024;

// The head as a parse of the whole text leaves it, parsing only up to the body: once the
// body is made, nothing more goes into the head.
function parsedHead(source: string): P5.Element | null {
  const parser = new Parser<DefaultTreeAdapterMap>();
  const html = () => parser.document.childNodes.find((node): node is P5.Element => isElement(node) && node.tagName === 'html');
  const child = (tag: string) => html()?.childNodes.find((node): node is P5.Element => isElement(node) && node.tagName === tag) ?? null;
  drain(writeInPieces(parser, source, HEAD_PIECE, () => child('body') !== null));
  return child('head');
}

// ---- Writing ----

interface Edit {
  start: number;
  end: number;
  text: string;
}

// The point where new elements go: after the head start tag; else before the first
// element in the head; else before the body start tag; else after the html start tag;
// else after the doctype; else the start of the text.
function insertionPoint({ document, html, head, body }: Parsed): number {
  const headTag = head?.sourceCodeLocation?.startTag;
  if (headTag) return headTag.endOffset;
  const first = headElements(head)[0]?.sourceCodeLocation;
  if (first) return first.startOffset;
  const bodyTag = body?.sourceCodeLocation?.startTag;
  if (bodyTag) return bodyTag.startOffset;
  const htmlTag = html?.sourceCodeLocation?.startTag;
  if (htmlTag) return htmlTag.endOffset;
  const doctype = document.childNodes.find((node) => node.nodeName === '#documentType')?.sourceCodeLocation;
  if (doctype) return doctype.endOffset;
  return 0;
}

// The page with the changed values written into its source; the same page when nothing
// changes. With a basis, a value changed since the basis was read is refused.
export function applyMetadata(
  page: WebsitePage,
  changes: Partial<Metadata>,
  basis?: Metadata | null,
  now = Date.now(),
): WebsitePage {
  const source = sourceOf(page);
  const tree = parsed(source);
  const current = readFrom(tree.head);
  const elements = headElements(tree.head);
  // Start offset → the edit of the element there (one element may match two keys).
  const edits = new Map<number, Edit>();
  const queued: string[] = [];
  const edit = (element: P5.Element, text: string) => {
    const location = element.sourceCodeLocation;
    if (!location) throw new Error(UNSUPPORTED_ELEMENT);
    const earlier = edits.get(location.startOffset);
    edits.set(location.startOffset, { start: location.startOffset, end: location.endOffset, text: (earlier?.text ?? '') + text });
  };
  let titleChanged = false;
  for (const field of METADATA_FIELDS) {
    const value = changes[field.key];
    if (value === undefined || value === current[field.key]) continue;
    if (basis && current[field.key] !== basis[field.key]) throw new Error(changedMeanwhile(field.label));
    if (!isValidText(value)) throw new Error(invalidText(field.label));
    if (ADDRESS_KEYS.has(field.key) && value !== '' && !resolveAddress(value, page.url)) {
      throw new Error(invalidAddress(field.label));
    }
    const text = elementText(field.key, value);
    const matching = elements.filter((element) => matches(element, field));
    if (matching.length === 0) {
      if (text !== '') queued.push(text);
    } else {
      matching.forEach((element, index) => edit(element, index === 0 ? text : ''));
    }
    if (field.key === 'ogImage') {
      for (const element of elements) if (namedMeta(element, IMAGE_DETAILS)) edit(element, '');
    }
    if (field.key === 'title') titleChanged = true;
  }
  if (queued.length > 0) {
    // Zero-width: applied after (so before) an edit of an element starting there.
    const at = insertionPoint(tree);
    edits.set(-1, { start: at, end: at, text: queued.join('') });
  }
  if (edits.size === 0) return page;
  let next = source;
  const ordered = [...edits.values()].sort((a, b) => b.start - a.start || b.end - a.end);
  for (const { start, end, text } of ordered) next = next.slice(0, start) + text + next.slice(end);
  if (new TextEncoder().encode(next).length > MAX_SOURCE_BYTES) throw new Error(RESULT_TOO_BIG);
  const title = changes.title ?? '';
  return {
    ...page,
    draft_source_html: next,
    ...(titleChanged ? { title: title === '' ? page.url : title } : {}),
    draft_revision: page.draft_revision + 1,
    updated_at: now,
    suggestions: page.suggestions.map((suggestion) =>
      suggestion.status === 'pending' ? { ...suggestion, status: 'stale' } : suggestion,
    ),
  };
}
