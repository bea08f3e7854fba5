// The site preview's document: the package the service built in the website's theme,
// rewritten so it names nothing outside itself. Package assets become data addresses,
// every other address becomes empty, active and form content is removed, and only
// presentational attributes stay; the head then opens with a policy that forbids
// scripts and every load but data images and fonts. The result is shown only in a frame
// sandboxed without any permission.
import * as csstree from 'css-tree';
import { parse, serialize, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import { isElement } from '../editor/inertHtml';
import type { PackageAsset, PreviewPackage } from './records';

export const PREVIEW_EXPIRED = 'This preview expired. Prepare it again.';
export const PREVIEW_TOO_LARGE = 'This preview exceeds the supported size.';
export const PREVIEW_ASSETS_TOO_LARGE = 'This preview exceeds the supported asset size.';

export const CONTENT_POLICY =
  "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";

const MAX_HTML = 8 * 1024 * 1024;
const MAX_ASSETS = 200;
const MAX_ASSET_DATA = 140 * 1024 * 1024;
// What the rewritten document may grow to: every reference to an asset carries its whole
// data, so one large image named many times could otherwise grow without bound.
export const MAX_OUTPUT = 160 * 1024 * 1024;

const DATA_MIMES = ['image/png', 'image/jpeg', 'image/webp', 'font/woff2'];
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const DATA_ADDRESS = /^data:(image\/png|image\/jpeg|image\/webp|font\/woff2);base64,[A-Za-z0-9+/]*={0,2}$/i;

const REMOVED = new Set([
  'script', 'iframe', 'object', 'embed', 'base', 'meta', 'form', 'input', 'button', 'textarea', 'select',
  'template', 'svg', 'math', 'video', 'audio', 'source',
]);
const KEPT_ATTRIBUTES = new Set(['id', 'class', 'alt', 'title', 'lang', 'dir', 'width', 'height', 'role', 'colspan', 'rowspan', 'scope']);

export type SitePreview = { html: string } | { failure: string };

class TooLarge extends Error {}

// Checks the package: unexpired and within the sizes a preview may have.
export function checkPackage(pkg: PreviewPackage, now: number): string | null {
  const expires = Date.parse(pkg.expires_at);
  if (!(expires > now)) return PREVIEW_EXPIRED;
  if (pkg.html.length > MAX_HTML || pkg.assets.length > MAX_ASSETS) return PREVIEW_TOO_LARGE;
  const data = pkg.assets.reduce((sum, asset) => sum + (typeof asset.bytes_base64 === 'string' ? asset.bytes_base64.length : 0), 0);
  if (data > MAX_ASSET_DATA) return PREVIEW_ASSETS_TOO_LARGE;
  return null;
}

function decodeUtf8(base64: string): string | null {
  if (!BASE64.test(base64)) return null;
  try {
    const binary = atob(base64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

class Rewriter {
  readonly #assets: Map<string, PackageAsset>;
  // The data address of each usable asset, made once.
  readonly #data = new Map<PackageAsset, string>();
  // Characters added by data addresses, counted against the output bound.
  #added = 0;

  constructor(assets: readonly PackageAsset[]) {
    this.#assets = new Map(assets.map((asset) => [asset.path, asset]));
  }

  asset(address: string): PackageAsset | undefined {
    return this.#assets.get(address.startsWith('./') ? address.slice(2) : address);
  }

  // A data address of an allowed type, or a package asset's; anything else is empty.
  address(address: string): string {
    if (DATA_ADDRESS.test(address)) return address;
    const asset = this.asset(address);
    if (!asset) return '';
    let data = this.#data.get(asset);
    if (data === undefined) {
      const usable = DATA_MIMES.includes(asset.mime) && typeof asset.bytes_base64 === 'string' && BASE64.test(asset.bytes_base64);
      data = usable ? `data:${asset.mime};base64,${asset.bytes_base64}` : '';
      this.#data.set(asset, data);
    }
    if (data === '') return '';
    this.#added += data.length;
    if (this.#added > MAX_OUTPUT) throw new TooLarge();
    return data;
  }

  // The CSS with its addresses rewritten, or "" when it imports, declares a namespace or
  // holds anything css-tree could not parse.
  css(text: string, context: 'stylesheet' | 'declarationList'): string {
    let failed = false;
    let ast: csstree.CssNode;
    try {
      ast = csstree.parse(text, { context, parseCustomProperty: true, positions: false, onParseError: () => (failed = true) });
    } catch {
      return '';
    }
    csstree.walk(ast, (node) => {
      if (node.type === 'Raw') failed = true;
      else if (node.type === 'Atrule' && /^(import|namespace)$/i.test(node.name)) failed = true;
      else if (node.type === 'Url') node.value = this.address(node.value);
    });
    if (failed) return '';
    // "<" is escaped, so the sheet can never close the style element it sits in.
    return csstree.generate(ast).replace(/</g, '\\3c ');
  }

  element(element: P5.Element): void {
    element.childNodes = element.childNodes.filter((child) => this.#keep(child));
    if (element.tagName === 'template') return;
    for (const child of element.childNodes) if (isElement(child)) this.element(child);
    if (element.tagName === 'style') {
      const text = element.childNodes.map((c) => (c.nodeName === '#text' ? (c as P5.TextNode).value : '')).join('');
      setText(element, this.css(text, 'stylesheet'));
    }
    element.attrs = element.attrs.flatMap((attr) => {
      if (attr.namespace) return [];
      const name = attr.name.toLowerCase();
      if (KEPT_ATTRIBUTES.has(name) || name.startsWith('aria-')) return [attr];
      if (name === 'style') {
        const value = this.css(attr.value, 'declarationList');
        return value === '' ? [] : [{ name, value }];
      }
      if (name === 'src' && element.tagName === 'img') {
        const value = this.address(attr.value);
        return value === '' ? [] : [{ name, value }];
      }
      return [];
    });
  }

  // Comments and removed elements go; a link to a package style sheet becomes its sheet.
  #keep(node: P5.ChildNode): boolean {
    if (node.nodeName === '#comment' || node.nodeName === '#documentType') return false;
    if (!isElement(node)) return true;
    if (REMOVED.has(node.tagName)) return false;
    if (node.tagName !== 'link') return true;
    const href = node.attrs.find((a) => a.name === 'href')?.value;
    const asset = href === undefined ? undefined : this.asset(href);
    const sheet = asset?.mime === 'text/css' && typeof asset.bytes_base64 === 'string' ? decodeUtf8(asset.bytes_base64) : null;
    if (sheet === null) return false;
    node.tagName = 'style';
    node.nodeName = 'style';
    node.attrs = [];
    node.childNodes = [];
    setText(node, sheet);
    return true;
  }
}

function setText(element: P5.Element, text: string): void {
  element.childNodes = text === '' ? [] : [{ nodeName: '#text', value: text, parentNode: element } as P5.TextNode];
}

function meta(head: P5.Element, attrs: [string, string][]): P5.Element {
  return {
    nodeName: 'meta',
    tagName: 'meta',
    attrs: attrs.map(([name, value]) => ({ name, value })),
    namespaceURI: head.namespaceURI,
    childNodes: [],
    parentNode: head,
  } as P5.Element;
}

// The document the preview frame shows, or the text shown in its place.
export function sitePreviewDocument(pkg: PreviewPackage, now: number): SitePreview {
  const failure = checkPackage(pkg, now);
  if (failure) return { failure };
  const rewriter = new Rewriter(pkg.assets);
  // Without scripting, so <noscript> content is read as the sandboxed frame will read it.
  const document = parse(pkg.html, { scriptingEnabled: false });
  try {
    const html = document.childNodes.find(isElement);
    if (!html) return { failure: PREVIEW_TOO_LARGE };
    rewriter.element(html);
    const head = html.childNodes.find((node) => isElement(node) && node.tagName === 'head') as P5.Element | undefined;
    if (head) {
      head.childNodes.unshift(
        meta(head, [['charset', 'utf-8']]),
        meta(head, [['http-equiv', 'Content-Security-Policy'], ['content', CONTENT_POLICY]]),
        meta(head, [['name', 'referrer'], ['content', 'no-referrer']]),
      );
    }
  } catch (error) {
    if (error instanceof TooLarge) return { failure: PREVIEW_TOO_LARGE };
    throw error;
  }
  document.childNodes = document.childNodes.filter(isElement);
  const out = '<!doctype html>' + serialize(document, { scriptingEnabled: false });
  return out.length > MAX_OUTPUT ? { failure: PREVIEW_TOO_LARGE } : { html: out };
}
