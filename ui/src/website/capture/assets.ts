// The pieces of a design capture that look at single resources: the warning list, the
// allowed types and their byte checks, data URLs, and SVG sanitising. A captured page is
// hostile input: SVG is parsed as XML in an inert document and rebuilt through an
// allow-list, and nothing of it runs.
import { bytesToBase64 } from '../../backend/base64';
import { cutText } from '../../lib/text';

export const MiB = 1024 * 1024;
export const MAX_RESOURCE_BYTES = 8 * MiB;
export const MAX_WARNINGS = 256;
export const MAX_WARNING_CHARS = 2048;

// The package's warnings: at most 256, each cut to 2,048 characters, no duplicates.
export class Warnings {
  readonly list: string[] = [];

  add(text: string): void {
    if (this.list.length >= MAX_WARNINGS) return;
    const cut = cutText(text, MAX_WARNING_CHARS);
    if (!this.list.includes(cut)) this.list.push(cut);
  }
}

// The first 180 characters of a reference or URL, as warnings name them.
export const short = (text: string) => cutText(text, 180);

export const ALLOWED_TYPES = new Set([
  'text/css',
  'image/svg+xml',
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/avif',
  'image/x-icon',
  'image/vnd.microsoft.icon',
  'font/woff',
  'font/woff2',
  'font/ttf',
  'font/otf',
  'application/font-woff',
  'application/vnd.ms-fontobject',
]);

const ascii = (bytes: Uint8Array, at: number, text: string) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
const starts = (bytes: Uint8Array, prefix: number[]) => prefix.every((b, i) => bytes[i] === b);

export function isUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Whether the bytes are what their type says: valid UTF-8 for text types, the type's
// magic bytes for the others.
export function bytesMatchType(mime: string, bytes: Uint8Array): boolean {
  if (bytes.length === 0 || bytes.length > MAX_RESOURCE_BYTES) return false;
  switch (mime) {
    case 'text/css':
    case 'image/svg+xml':
      return isUtf8(bytes);
    case 'image/png':
      return starts(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    case 'image/jpeg':
      return starts(bytes, [0xff, 0xd8, 0xff]);
    case 'image/gif':
      return ascii(bytes, 0, 'GIF87a') || ascii(bytes, 0, 'GIF89a');
    case 'image/webp':
      return ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP');
    case 'image/avif':
      return ascii(bytes, 4, 'ftyp') && (ascii(bytes, 8, 'avif') || ascii(bytes, 8, 'avis'));
    case 'image/x-icon':
    case 'image/vnd.microsoft.icon':
      return starts(bytes, [0, 0, 1, 0]);
    case 'font/woff':
    case 'application/font-woff':
      return ascii(bytes, 0, 'wOFF');
    case 'font/woff2':
      return ascii(bytes, 0, 'wOF2');
    case 'font/ttf':
      return starts(bytes, [0, 1, 0, 0]) || ascii(bytes, 0, 'true');
    case 'font/otf':
      return ascii(bytes, 0, 'OTTO');
    case 'application/vnd.ms-fontobject':
      return ascii(bytes, 34, 'LP');
    default:
      return false;
  }
}

export function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The decoded size of base64 text, from its length alone.
export function base64Size(data: string): number {
  const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
  return Math.floor((data.length * 3) / 4) - padding;
}

export const dataUrlOf = (mime: string, bytes: Uint8Array) => `data:${mime};base64,${bytesToBase64(bytes)}`;

// ---- SVG ----

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const SVG_ELEMENTS = new Set([
  'svg', 'g', 'defs', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan', 'textPath',
  'linearGradient', 'radialGradient', 'stop', 'clipPath', 'mask', 'pattern', 'use', 'title', 'desc',
]);
const FRAGMENT_URL = /url\(\s*(['"]?)#[A-Za-z0-9_.-]+\1\s*\)/gi;

export const SVG_UNSUPPORTED = 'SVG DTD/entities or size unsupported';
export const INVALID_SVG = 'Invalid SVG';

// An attribute as the SVG rules read it (a DOM `Attr` is one).
export interface SvgAttribute {
  readonly name: string;
  readonly localName: string;
  readonly namespaceURI: string | null;
  readonly value: string;
}

export const isAllowedSvgElement = (namespace: string | null, localName: string) =>
  namespace === SVG_NS && SVG_ELEMENTS.has(localName);

export function unsafeSvgAttribute(attr: SvgAttribute): boolean {
  const name = attr.name;
  const value = attr.value;
  if (name.toLowerCase().startsWith('on') || value.includes('\\')) return true;
  if (name === 'style' || name === 'tabindex' || name === 'xml:base') return true;
  if (name === 'href' || name === 'xlink:href' || (attr.localName === 'href' && attr.namespaceURI === XLINK_NS)) {
    return !/^#[A-Za-z0-9_.:-]+$/.test(value);
  }
  return /url\(/i.test(value.replace(FRAGMENT_URL, ''));
}

// The SVG text rebuilt through the allow-list, with what was removed ("element x",
// "attribute y", once each); throws when the text cannot be used at all.
export function sanitizeSvg(text: string): { svg: string; removed: string[] } {
  if (/<!DOCTYPE|<!ENTITY/i.test(text) || new TextEncoder().encode(text).length > MAX_RESOURCE_BYTES) {
    throw new Error(SVG_UNSUPPORTED);
  }
  const parsed = new DOMParser().parseFromString(text, 'image/svg+xml');
  const root = parsed.documentElement;
  if (parsed.getElementsByTagName('parsererror').length > 0 || root.localName !== 'svg' || root.namespaceURI !== SVG_NS) {
    throw new Error(INVALID_SVG);
  }
  const removed = new Set<string>();
  const clean = (element: Element) => {
    for (const attr of Array.from(element.attributes)) {
      if (unsafeSvgAttribute(attr)) {
        removed.add(`attribute ${attr.name}`);
        element.removeAttributeNode(attr);
      }
    }
    for (const child of Array.from(element.children)) {
      if (!isAllowedSvgElement(child.namespaceURI, child.localName)) {
        removed.add(`element ${child.localName}`);
        child.remove();
      } else {
        clean(child);
      }
    }
    // Processing instructions and the like carry nothing a picture needs.
    for (const node of Array.from(element.childNodes)) {
      if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.TEXT_NODE && node.nodeType !== Node.CDATA_SECTION_NODE) {
        node.remove();
      }
    }
  };
  clean(root);
  return { svg: new XMLSerializer().serializeToString(root), removed: [...removed] };
}

// ---- Data URLs ----

export const DATA_URL_TOO_BIG = 'Embedded data URL exceeds resource size limit';
export const BAD_PERCENT_SVG = 'Invalid percent-encoded UTF-8 SVG data URL';
export const SVG_TOO_BIG = 'Embedded SVG exceeds resource size limit';
export const UNSUPPORTED_DATA_URL = 'Unsupported embedded data URL';
export const BAD_BYTES = 'Resource bytes do not match their type or exceed the size limit';

// The bytes of a resource as a data URL: SVG sanitised first (what it lost goes to
// `onRemoved`), other types checked against their magic bytes.
export function resourceDataUrl(mime: string, bytes: Uint8Array, onRemoved: (what: string) => void): string {
  if (!ALLOWED_TYPES.has(mime) || !bytesMatchType(mime, bytes)) throw new Error(BAD_BYTES);
  if (mime !== 'image/svg+xml') return dataUrlOf(mime, bytes);
  const { svg, removed } = sanitizeSvg(new TextDecoder().decode(bytes));
  removed.forEach(onRemoved);
  return dataUrlOf(mime, new TextEncoder().encode(svg));
}

const SVG_PERCENT = /^data:image\/svg\+xml(?:;charset=utf-8)?,/i;
const BASE64_URL = /^data:([a-z0-9.+-]+\/[a-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/i;

// A data URL found in a page or style sheet, checked and in base64 form.
export function convertDataUrl(url: string, onRemoved: (what: string) => void): string {
  if (url.length > 3 * MAX_RESOURCE_BYTES + 128) throw new Error(DATA_URL_TOO_BIG);
  const percent = SVG_PERCENT.exec(url);
  if (percent) {
    let text: string;
    try {
      // Refuses malformed escapes and escapes that are not UTF-8.
      text = decodeURIComponent(url.slice(percent[0].length));
    } catch {
      throw new Error(BAD_PERCENT_SVG);
    }
    if (new TextEncoder().encode(text).length > MAX_RESOURCE_BYTES) throw new Error(SVG_TOO_BIG);
    const { svg, removed } = sanitizeSvg(text);
    removed.forEach(onRemoved);
    return dataUrlOf('image/svg+xml', new TextEncoder().encode(svg));
  }
  const base64 = BASE64_URL.exec(url);
  if (base64 && base64[1]!.toLowerCase() !== 'text/css') {
    const mime = base64[1]!.toLowerCase();
    if (base64Size(base64[2]!) > MAX_RESOURCE_BYTES) throw new Error(BAD_BYTES);
    return resourceDataUrl(mime, decodeBase64(base64[2]!), onRemoved);
  }
  throw new Error(UNSUPPORTED_DATA_URL);
}

// Whether a data URL is a proper base64 data URL of its type.
export function isProperDataUrl(url: string, mime?: string): boolean {
  const match = BASE64_URL.exec(url);
  if (!match || (mime !== undefined && match[1]!.toLowerCase() !== mime)) return false;
  try {
    return base64Size(match[2]!) <= MAX_RESOURCE_BYTES && bytesMatchType(match[1]!.toLowerCase(), decodeBase64(match[2]!));
  } catch {
    return false;
  }
}
