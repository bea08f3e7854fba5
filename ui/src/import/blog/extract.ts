// Finding the article of a blog page. The page is parsed by parse5 and only its tree is
// read: nothing on it runs or loads. Page furniture (navigation, forms, embeds, comment
// and share blocks) is removed, the candidates for the article are scored by their
// paragraph text and link density, and the best one is rebuilt as plain HTML through an
// allow-list of elements, with every link and image address checked to be public.
//
// Text and link lengths are computed once for every element in one bottom-up pass, and
// the scores read them from there, so a page with many nested candidates stays linear.
import { parse, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import { isElement } from '../../editor/inertHtml';
import { cutText } from '../../lib/text';
import { srcsetEntries } from '../../website/capture/capture';
import { normalizeUrl } from '../../website/capture/address';

export const MAX_PAGE_BYTES = 10 * 1024 * 1024;
export const MAX_ARTICLE_CHARS = 250_000;
export const MAX_IMAGES = 32;
export const MAX_DEPTH = 100;
export const MAX_ALT_CHARS = 1000;
export const MAX_TITLE_CHARS = 300;
const MIN_SCORE = 30;
const PREFERRED_IMAGE_SIZE = 1600;
const FALLBACK_PARAGRAPHS = 1000;
const MIN_PARAGRAPH_CHARS = 80;

export const PAGE_TOO_LARGE = 'This page exceeds the 10 MB import limit.';
export const NO_ARTICLE =
  'No readable article was found. Use the direct blog post URL; pages that need sign-in or JavaScript may not be available.';
export const ARTICLE_TOO_LONG = 'This article exceeds the 250,000-character import limit.';
export const TOO_DEEP = 'This article has too many nested elements to import.';
export const IMAGE_WITHOUT_ADDRESS = 'An image had no supported public address and was not imported.';
export const TOO_MANY_IMAGES = 'Only the first 32 article images were imported.';

export interface BlogImage {
  // "blog-image-{n}", the `data-blog-image` of its `img` in the rebuilt article.
  key: string;
  url: string;
  alt: string;
}

export interface Extraction {
  title: string;
  // The page's address, normalised.
  sourceUrl: string;
  // The rebuilt article.
  html: string;
  images: BlogImage[];
  warnings: string[];
}

const REMOVED = new Set([
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'object', 'embed', 'form', 'button', 'input', 'select',
  'textarea', 'template', 'noscript', 'svg', 'math', 'canvas', 'video', 'audio', 'nav', 'footer', 'aside',
]);
const FURNITURE =
  /(?:^|[\s_-])(?:comments?|related|recommended|newsletter|subscribe|share|sharing|social|breadcrumb|advertisement|ads?|cookie|navigation|sidebar|toc)(?=$|[\s_-])/i;
const CONTENT_CLASSES = ['entry-content', 'post-content', 'article-content', 'blog-content'];
const PARAGRAPHS = new Set(['p', 'li', 'blockquote']);
const KEPT = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'code', 'strong', 'b', 'em', 'i', 's', 'u', 'a', 'br',
  'hr', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
]);
const VOID = new Set(['br', 'hr', 'img']);
const LINE_AFTER = new Set(['div', 'section', 'figure']);
const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif|webp|avif);base64,/i;

const attr = (element: P5.Element, name: string): string | null =>
  element.attrs.find((a) => a.name === name && !a.namespace)?.value ?? null;
const tokens = (value: string | null): string[] => (value ?? '').split(/\s+/).filter(Boolean);
const childElements = (node: P5.ParentNode): P5.Element[] => node.childNodes.filter(isElement);

// The number of UTF-8 bytes of a text.
function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// A link or image address made absolute against the base and normalised as a public
// http(s) address; null when that fails.
export function resolvePublic(reference: string, base: string): string | null {
  let url: URL;
  try {
    url = new URL(reference.trim(), base);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  try {
    return normalizeUrl(url.href).href;
  } catch {
    return null;
  }
}

// ---- Text lengths ----

// Text with white space collapsed, as one number (nothing is allocated per node): its
// length times 4, plus 2 when it begins and 1 when it ends with the one space a run
// became. Two of them join like the texts they stand for.
type Span = number;

const EMPTY: Span = 0;
const LEAD = 2;
const TRAIL = 1;
const spanLength = (span: Span) => Math.floor(span / 4);

// JavaScript's white space (the `\s` class).
function isSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

function spanOf(text: string): Span {
  let length = 0;
  let inSpace = false;
  for (let i = 0; i < text.length; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space || !inSpace) length++;
    inSpace = space;
  }
  if (length === 0) return EMPTY;
  return length * 4 + (isSpace(text.charCodeAt(0)) ? LEAD : 0) + (inSpace ? TRAIL : 0);
}

function join(a: Span, b: Span): Span {
  if (a === EMPTY) return b;
  if (b === EMPTY) return a;
  const length = spanLength(a) + spanLength(b) - (a & TRAIL && b & LEAD ? 1 : 0);
  return length * 4 + (a & LEAD) + (b & TRAIL);
}

// The length of the text collapsed and trimmed.
const trimmedLength = (span: Span) => Math.max(0, spanLength(span) - (span & LEAD ? 1 : 0) - (span & TRAIL ? 1 : 0));

interface Lengths {
  text: Span;
  // The text length of the links inside.
  links: number;
  // The element's own paragraph length (p, li, blockquote) plus those inside.
  paragraphs: number;
  own: number;
}

// ---- The page ----

// Every element under the node in document order, without recursion.
function* elementsIn(node: P5.ParentNode): Generator<P5.Element> {
  const stack: P5.Element[] = childElements(node).reverse();
  while (stack.length > 0) {
    const element = stack.pop()!;
    yield element;
    for (let i = element.childNodes.length - 1; i >= 0; i--) {
      const child = element.childNodes[i]!;
      if (isElement(child)) stack.push(child);
    }
  }
}

function first(node: P5.ParentNode, tag: string): P5.Element | null {
  for (const element of elementsIn(node)) if (element.tagName === tag) return element;
  return null;
}

// The attributes the survey reads, in one look at the element's list.
interface Marks {
  names: string; // class and id
  classes: string;
  role: string;
  itemprop: string;
  hidden: boolean;
}

function marksOf(element: P5.Element): Marks {
  let classes = '';
  let id = '';
  let role = '';
  let itemprop = '';
  let hidden = false;
  for (const a of element.attrs) {
    if (a.namespace) continue;
    switch (a.name) {
      case 'class':
        classes = a.value;
        break;
      case 'id':
        id = a.value;
        break;
      case 'role':
        role = a.value.trim().toLowerCase();
        break;
      case 'itemprop':
        itemprop = a.value;
        break;
      case 'hidden':
        hidden = true;
        break;
      case 'aria-hidden':
        hidden ||= a.value.trim().toLowerCase() === 'true';
        break;
    }
  }
  return { names: classes || id ? `${classes} ${id}` : '', classes, role, itemprop, hidden };
}

const isMain = (tag: string, marks: Marks) => tag === 'article' || tag === 'main' || marks.role === 'main';

function isFurniture(tag: string, marks: Marks, insideMain: boolean): boolean {
  if (REMOVED.has(tag) || marks.hidden) return true;
  if ((tag === 'header' || marks.names !== '') && FURNITURE.test(marks.names)) return true;
  return tag === 'header' && !insideMain;
}

// The candidate's weight, or null for an element that is no candidate.
function boostOf(tag: string, marks: Marks): number | null {
  if (marks.itemprop.includes('articleBody')) return 1.4;
  if (marks.classes) {
    const classes = tokens(marks.classes);
    if (CONTENT_CLASSES.some((c) => classes.includes(c))) return 1.4;
  }
  if (tag === 'article') return 1.2;
  return isMain(tag, marks) ? 1 : null;
}

interface Candidate {
  element: P5.Element;
  boost: number;
}

interface Survey {
  lengths: Map<P5.Element, Lengths>;
  candidates: Candidate[];
}

// One walk over the body, without recursion (pages nest deep): on the way down the page
// furniture is left out and the candidates are noted, on the way up every element's
// lengths are computed from its children's and the furniture is removed. With no
// candidate, the parents of the first long paragraphs are the candidates.
function survey(body: P5.Element): Survey {
  const lengths = new Map<P5.Element, Lengths>();
  const candidates: Candidate[] = [];
  const paragraphs: P5.Element[] = [];
  const elements: P5.Element[] = [body];
  const inside: boolean[] = [false];
  const leaving: boolean[] = [false];
  while (elements.length > 0) {
    const element = elements.pop()!;
    const insideMain = inside.pop()!;
    const tag = element.tagName;
    if (!leaving.pop()) {
      const marks = marksOf(element);
      if (element !== body && isFurniture(tag, marks, insideMain)) continue;
      const boost = element === body ? null : boostOf(tag, marks);
      if (boost !== null) candidates.push({ element, boost });
      else if (tag === 'p' && paragraphs.length < FALLBACK_PARAGRAPHS) paragraphs.push(element);
      elements.push(element);
      inside.push(insideMain);
      leaving.push(true);
      const childInside = insideMain || isMain(tag, marks);
      for (let i = element.childNodes.length - 1; i >= 0; i--) {
        const child = element.childNodes[i]!;
        if (!isElement(child)) continue;
        elements.push(child);
        inside.push(childInside);
        leaving.push(false);
      }
      continue;
    }
    let text = EMPTY;
    let links = 0;
    let paragraphSum = 0;
    let removed = false;
    for (const child of element.childNodes) {
      if (child.nodeName === '#text') {
        text = join(text, spanOf((child as P5.TextNode).value));
      } else if (isElement(child)) {
        const inner = lengths.get(child);
        if (!inner) {
          removed = true;
          continue;
        }
        text = join(text, inner.text);
        links += inner.links;
        paragraphSum += inner.paragraphs;
      }
    }
    if (removed) element.childNodes = element.childNodes.filter((child) => !isElement(child) || lengths.has(child));
    const length = trimmedLength(text);
    const own = PARAGRAPHS.has(tag) ? Math.min(length, 3000) : 0;
    if (tag === 'a') links = length;
    lengths.set(element, { text, links, paragraphs: paragraphSum + own, own });
  }
  if (candidates.length > 0) return { lengths, candidates };
  const parents = new Set<P5.Element>();
  for (const paragraph of paragraphs) {
    const parent = paragraph.parentNode;
    const measured = lengths.get(paragraph);
    if (parent && isElement(parent) && measured && trimmedLength(measured.text) >= MIN_PARAGRAPH_CHARS) parents.add(parent);
  }
  // In document order, for the ties.
  const ordered = [body, ...elementsIn(body)].filter((element) => parents.has(element));
  return { lengths, candidates: ordered.map((element) => ({ element, boost: 1 })) };
}

function scoreOf({ element, boost }: Candidate, lengths: Map<P5.Element, Lengths>): number {
  const { text, links, paragraphs, own } = lengths.get(element)!;
  const length = trimmedLength(text);
  const linkShare = Math.min(0.95, links / Math.max(1, length));
  return (paragraphs - own + Math.min(length, 600) * 0.15) * (1 - linkShare) * boost;
}

// ---- Images ----

function sourceSetOf(image: P5.Element): string | null {
  const own = attr(image, 'data-srcset') ?? attr(image, 'srcset');
  if (own !== null) return own;
  const parent = image.parentNode;
  if (!parent) return null;
  for (const sibling of childElements(parent)) {
    const set = sibling.tagName === 'source' ? attr(sibling, 'srcset') : null;
    if (set !== null) return set;
  }
  return null;
}

// The image's address: a lazy-loading attribute, else the best entry of its source set
// (the largest of at most 1,600, or the largest of all when none is that small), else a
// data address of a supported type, else its `src`.
export function imageAddress(image: P5.Element, base: string): string | null {
  for (const name of ['data-src', 'data-original', 'data-lazy-src']) {
    const value = attr(image, name);
    const resolved = value === null ? null : resolvePublic(value, base);
    if (resolved) return resolved;
  }
  const set = sourceSetOf(image);
  if (set !== null) {
    const entries = srcsetEntries(set)
      .filter((entry) => !/^data:/i.test(entry.url))
      .map((entry) => ({ url: entry.url, size: parseFloat(entry.descriptor ?? '') || 1 }));
    const preferred = entries.filter((entry) => entry.size <= PREFERRED_IMAGE_SIZE);
    const ranked = (preferred.length > 0 ? preferred : entries).sort((a, b) => b.size - a.size);
    for (const entry of ranked) {
      const resolved = resolvePublic(entry.url, base);
      if (resolved) return resolved;
    }
  }
  const src = attr(image, 'src');
  if (src === null) return null;
  if (DATA_IMAGE.test(src.trim())) return src.trim();
  return resolvePublic(src, base);
}

// ---- Rebuilding ----

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (text: string) => escapeText(text).replace(/"/g, '&quot;');

class Rebuild {
  readonly out: string[] = [];
  readonly images: BlogImage[] = [];
  readonly warnings: string[] = [];
  hasHeading = false;

  constructor(readonly base: string) {}

  warn(text: string): void {
    if (!this.warnings.includes(text)) this.warnings.push(text);
  }

  children(element: P5.Element, depth: number): void {
    for (const child of element.childNodes) {
      if (child.nodeName === '#text') this.out.push(escapeText((child as P5.TextNode).value));
      else if (isElement(child)) this.element(child, depth);
    }
  }

  element(element: P5.Element, depth: number): void {
    if (depth > MAX_DEPTH) throw new Error(TOO_DEEP);
    const tag = element.tagName;
    if (tag === 'img') return this.image(element);
    const name = tag === 'figcaption' || tag === 'caption' ? 'p' : tag;
    if (!KEPT.has(name)) {
      this.children(element, depth + 1);
      if (LINE_AFTER.has(tag)) this.out.push('\n');
      return;
    }
    let attrs = '';
    if (name === 'a') {
      const href = attr(element, 'href');
      const resolved = href === null ? null : resolvePublic(href, this.base);
      if (resolved) attrs = ` href="${escapeAttr(resolved)}"`;
    } else if (name === 'ul' || name === 'ol') {
      attrs = ' data-tight="true"';
      const start = (attr(element, 'start') ?? '').trim();
      if (name === 'ol' && /^\d{1,5}$/.test(start)) attrs += ` start="${start}"`;
    } else if (name === 'h1') {
      this.hasHeading = true;
    }
    this.out.push(`<${name}${attrs}>`);
    if (VOID.has(name)) return;
    this.children(element, depth + 1);
    this.out.push(`</${name}>`);
  }

  image(element: P5.Element): void {
    const isOne = (name: string) => {
      const value = (attr(element, name) ?? '').trim();
      return value !== '' && Number(value) === 1;
    };
    if (isOne('width') || isOne('height')) return; // a tracking pixel
    const alt = cutText((attr(element, 'alt') ?? '').trim(), MAX_ALT_CHARS);
    const url = imageAddress(element, this.base);
    const refusal = url === null ? IMAGE_WITHOUT_ADDRESS : this.images.length >= MAX_IMAGES ? TOO_MANY_IMAGES : null;
    if (refusal !== null || url === null) {
      this.warn(refusal ?? IMAGE_WITHOUT_ADDRESS);
      if (alt) this.out.push(escapeText(`[Image not imported: ${alt}]`));
      return;
    }
    const key = `blog-image-${this.images.length + 1}`;
    this.images.push({ key, url, alt });
    this.out.push(`<img data-blog-image="${key}" alt="${escapeAttr(alt)}">`);
  }
}

// An element's text, white space collapsed and trimmed; empty for none.
function textOf(element: P5.Element | null): string {
  return element ? textIn(element).replace(/\s+/g, ' ').trim() : '';
}

function textIn(node: P5.ParentNode): string {
  let text = '';
  const stack: P5.ChildNode[] = [...node.childNodes].reverse();
  while (stack.length > 0) {
    const child = stack.pop()!;
    if (child.nodeName === '#text') text += (child as P5.TextNode).value;
    else if (isElement(child)) for (let i = child.childNodes.length - 1; i >= 0; i--) stack.push(child.childNodes[i]!);
  }
  return text;
}

// The article of a page: throws the text to show when the page is too large, holds no
// readable article, or the article is too long or nests too deep.
export function extractArticle(html: string, address: string): Extraction {
  const base = normalizeUrl(address).href;
  if (html.length > MAX_PAGE_BYTES / 3 && utf8Bytes(html) > MAX_PAGE_BYTES) throw new Error(PAGE_TOO_LARGE);
  const page = parse(html);
  const root = childElements(page).find((e) => e.tagName === 'html')!;
  const body = childElements(root).find((e) => e.tagName === 'body')!;
  let pageTitle = '';
  for (const element of elementsIn(root)) {
    if (element.tagName === 'meta' && attr(element, 'property') === 'og:title') {
      pageTitle = (attr(element, 'content') ?? '').trim();
      if (pageTitle) break;
    }
  }
  if (!pageTitle) {
    const title = first(root, 'title');
    pageTitle = title ? textIn(title).trim() : '';
  }

  const { lengths, candidates } = survey(body);
  let best: { candidate: Candidate; score: number } | null = null;
  for (const candidate of candidates) {
    const score = scoreOf(candidate, lengths);
    if (!best || score > best.score) best = { candidate, score };
  }
  if (!best || !(best.score >= MIN_SCORE)) throw new Error(NO_ARTICLE);
  const article = best.candidate.element;
  if (trimmedLength(lengths.get(article)!.text) > MAX_ARTICLE_CHARS) throw new Error(ARTICLE_TOO_LONG);

  const title = cutText(
    textOf(first(article, 'h1')) ||
      textOf(first(body, 'h1')) ||
      pageTitle ||
      new URL(base).hostname,
    MAX_TITLE_CHARS,
  );
  const rebuild = new Rebuild(base);
  rebuild.children(article, 1);
  const heading = rebuild.hasHeading ? '' : `<h1>${escapeText(title)}</h1>`;
  return {
    title,
    sourceUrl: base,
    html: heading + rebuild.out.join(''),
    images: rebuild.images,
    warnings: rebuild.warnings,
  };
}
