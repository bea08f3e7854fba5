// A vault document as a website article: its text becomes the article's HTML body by an
// allow-list walk over the parse5 tree, writing escaped HTML directly (nothing passes
// through a live DOM). What cannot be carried over faithfully is a loss, which stops the
// preparation; what is carried over differently is a conversion, told to the user.
import MarkdownIt from 'markdown-it';
import { parse, parseFragment, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import { isElement, textOf } from '../editor/inertHtml';

export interface ArticleForm {
  title: string;
  excerpt: string;
  slug: string;
  author_id: string;
  template_id: string;
  category_ids: string[];
  tag_ids: string[];
}

export interface ArticleContent extends ArticleForm {
  schema_version: 1;
  body_html: string;
  featured_asset_id: string | null;
  asset_ids: string[];
}

export interface ConvertedArticle {
  content: ArticleContent;
  // Vault paths of the images the body shows, each once, in order.
  referencedAssetPaths: string[];
  losses: string[];
  conversions: string[];
}

export const ARTICLE_BYTES = 1_048_576;
export const ARTICLE_IMAGES = 30;

export const TOO_LARGE = 'The article exceeds the 1 MiB publishing limit.';
export const EVENT_HANDLERS = 'The article contains interactive event handlers.';
export const OPENING_H1 = 'The opening H1 is used as the article title.';
export const BODY_H1 = 'A body H1 is converted to H2; the site template supplies the title.';
export const LAYOUT = 'Local layout styling is replaced by the selected site template.';
export const BAD_LINK = 'A link has a local, missing, or unsupported destination. Use a complete web address.';
export const FOREIGN_IMAGE = 'An image is not stored in this document’s vault. Import it locally before preparing the article.';
export const BAD_START = 'An ordered list has an unsupported start value.';
export const MERGED_CELLS = 'Merged table cells are not supported for connected publishing.';
export const NO_TITLE = 'Add an article title before preparing a preview.';
export const NO_TEXT = 'Add article text before preparing a preview.';
export const TOO_MANY_IMAGES = 'An article can include up to 30 images.';
export const IMAGE_NOT_UPLOADED = 'An article image has not finished uploading.';
export const unsupported = (tag: string) => `The article contains unsupported <${tag}> content.`;

export const EMPTY_FORM: ArticleForm = {
  title: '',
  excerpt: '',
  slug: '',
  author_id: '',
  template_id: '',
  category_ids: [],
  tag_ids: [],
};

const markdown = MarkdownIt('default', { html: true, linkify: false });

const FRONT_MATTER = /^---\r?\n(?:[\s\S]*?\r?\n)?---[ \t]*(?:\r?\n|$)/;
const FULL_PAGE = /<!doctype|<html[\s/>]|<body[\s/>]/i;
const VAULT_IMAGE = /^\.quillo\/assets\/generated-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(png|jpe?g|webp)$/i;
const ASSET_ID = /^[A-Za-z0-9-]{1,128}$/;

const UNWRAPPED = new Set(['article', 'main', 'section', 'div', 'span', 'body']);
const ALLOWED = new Set([
  'p', 'h2', 'h3', 'h4', 'ul', 'ol', 'li', 'blockquote', 'pre', 'code', 'strong', 'em', 'a', 'br', 'hr',
  'table', 'thead', 'tbody', 'tr', 'th', 'td', 'img', 'figure', 'figcaption',
]);
const VOID = new Set(['img', 'br', 'hr']);

export const escapeHtml = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// A document id ending in .html or .htm (any case) holds HTML; every other is Markdown.
export function isHtmlDocument(documentId: string): boolean {
  return /\.html?$/i.test(documentId);
}

export function stripFrontMatter(text: string): string {
  return text.replace(FRONT_MATTER, '');
}

// The body's nodes: a full page's body, or the children of a fragment.
function bodyOf(source: string): P5.ParentNode {
  if (!FULL_PAGE.test(source)) return parseFragment(source);
  const document = parse(source);
  const html = document.childNodes.find((node) => isElement(node) && node.tagName === 'html') as P5.Element | undefined;
  const body = html?.childNodes.find((node) => isElement(node) && node.tagName === 'body') as P5.Element | undefined;
  return body ?? parseFragment('');
}

const attr = (element: P5.Element, name: string) => element.attrs.find((a) => a.name === name && !a.namespace)?.value;

function isWebLink(raw: string): boolean {
  // Control characters, spaces and backslashes are read leniently by URL parsers.
  if (/[\u0000-\u0020\\]/.test(raw)) return false;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return false;
  }
  return ['https:', 'http:', 'mailto:'].includes(url.protocol) && url.username === '' && url.password === '';
}

function validStart(value: string): boolean {
  if (!/^[0-9]+$/.test(value)) return false;
  const start = Number(value);
  return Number.isSafeInteger(start) && start >= 1 && start <= 10000;
}

class Walk {
  readonly losses = new Set<string>();
  readonly conversions = new Set<string>();
  readonly images: string[] = [];
  title: string;
  #seenH1 = false;

  constructor(title: string) {
    this.title = title;
  }

  nodes(nodes: readonly P5.ChildNode[]): string {
    let out = '';
    for (const node of nodes) out += this.node(node);
    return out;
  }

  node(node: P5.ChildNode): string {
    if (node.nodeName === '#text') return escapeHtml((node as P5.TextNode).value);
    if (!isElement(node)) return '';
    for (const { name } of node.attrs) if (name.toLowerCase().startsWith('on')) this.losses.add(EVENT_HANDLERS);
    const tag = node.tagName;
    if (tag === 'h1') return this.heading(node);
    if (UNWRAPPED.has(tag)) {
      if (attr(node, 'style') !== undefined || attr(node, 'class') !== undefined) this.conversions.add(LAYOUT);
      return this.nodes(node.childNodes);
    }
    if (!ALLOWED.has(tag)) {
      this.losses.add(unsupported(tag));
      return '';
    }
    let attrs = '';
    if (tag === 'a') {
      const href = attr(node, 'href');
      if (href !== undefined && isWebLink(href)) attrs = ` href="${escapeHtml(href)}"`;
      else this.losses.add(BAD_LINK);
    } else if (tag === 'img') {
      const src = attr(node, 'src') ?? '';
      if (!VAULT_IMAGE.test(src)) {
        this.losses.add(FOREIGN_IMAGE);
        return '';
      }
      if (!this.images.includes(src)) this.images.push(src);
      return `<img src="${escapeHtml(src)}" alt="${escapeHtml(attr(node, 'alt') ?? '')}">`;
    } else if (tag === 'ol') {
      const start = attr(node, 'start');
      if (start !== undefined) {
        if (validStart(start)) attrs = ` start="${Number(start)}"`;
        else this.losses.add(BAD_START);
      }
    } else if (tag === 'td' || tag === 'th') {
      for (const name of ['rowspan', 'colspan']) {
        const span = attr(node, name);
        if (span !== undefined && span !== '1') this.losses.add(MERGED_CELLS);
      }
    }
    if (VOID.has(tag)) return `<${tag}${attrs}>`;
    return `<${tag}${attrs}>${this.nodes(node.childNodes)}</${tag}>`;
  }

  heading(node: P5.Element): string {
    const first = !this.#seenH1;
    this.#seenH1 = true;
    const text = textOf(node).trim();
    if (first && (this.title === '' || this.title === text)) {
      if (this.title === '') this.title = text;
      this.conversions.add(OPENING_H1);
      return '';
    }
    this.conversions.add(BODY_H1);
    return `<h2>${this.nodes(node.childNodes)}</h2>`;
  }
}

// The article of a document's text, with the form's details.
export function convertArticle(text: string, documentId: string, form: ArticleForm): ConvertedArticle {
  const content = (body_html: string, title: string): ArticleContent => ({
    schema_version: 1,
    ...form,
    category_ids: [...form.category_ids],
    tag_ids: [...form.tag_ids],
    title,
    body_html,
    featured_asset_id: null,
    asset_ids: [],
  });
  if (new TextEncoder().encode(text).length > ARTICLE_BYTES) {
    return { content: content('', form.title.trim()), referencedAssetPaths: [], losses: [TOO_LARGE], conversions: [] };
  }
  const source = stripFrontMatter(text);
  const html = isHtmlDocument(documentId) ? source : markdown.render(source);
  const walk = new Walk(form.title.trim());
  const body = walk.nodes(bodyOf(html).childNodes).trim();
  if (walk.title === '') walk.losses.add(NO_TITLE);
  if (body === '' || textOf(parseFragment(body)).trim() === '') walk.losses.add(NO_TEXT);
  if (walk.images.length > ARTICLE_IMAGES) walk.losses.add(TOO_MANY_IMAGES);
  return {
    content: content(body, walk.title),
    referencedAssetPaths: walk.images,
    losses: [...walk.losses],
    conversions: [...walk.conversions],
  };
}

// Writes an already converted body again, with each image's address pointing at its
// uploaded asset; fails when an image has no valid uploaded id.
function rewrite(nodes: readonly P5.ChildNode[], uploaded: ReadonlyMap<string, string>, ids: string[]): string {
  let out = '';
  for (const node of nodes) {
    if (node.nodeName === '#text') {
      out += escapeHtml((node as P5.TextNode).value);
      continue;
    }
    if (!isElement(node)) continue;
    let attrs = '';
    for (const { name, value } of node.attrs) {
      let written = value;
      if (node.tagName === 'img' && name === 'src') {
        const id = uploaded.get(value);
        if (id === undefined || !ASSET_ID.test(id)) throw new Error(IMAGE_NOT_UPLOADED);
        if (!ids.includes(id)) ids.push(id);
        written = `orvane-asset:${id}`;
      }
      attrs += ` ${name}="${escapeHtml(written)}"`;
    }
    out += VOID.has(node.tagName)
      ? `<${node.tagName}${attrs}>`
      : `<${node.tagName}${attrs}>${rewrite(node.childNodes, uploaded, ids)}</${node.tagName}>`;
  }
  return out;
}

// The content for a revision: image addresses replaced by their uploaded asset ids (by
// vault path), and the distinct ids listed.
export function replaceImageAddresses(content: ArticleContent, uploaded: ReadonlyMap<string, string>): ArticleContent {
  const ids: string[] = [];
  const body_html = rewrite(parseFragment(content.body_html).childNodes, uploaded, ids);
  return { ...content, body_html, asset_ids: ids };
}
