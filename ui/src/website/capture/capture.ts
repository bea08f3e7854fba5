// Capturing a page's look once, as a design package that needs no network: every style
// sheet rewritten with css-tree so that it names only embedded data, and every image,
// font and icon it or the page names fetched through the back end's public asset fetch
// and kept as a data URL. Budgets are checked before anything is kept; every problem is
// a warning of the package and never fails the capture. Apart from the fetch and the
// clock it is given, nothing here has side effects.
import * as csstree from 'css-tree';
import { html as p5html, parse, type DefaultTreeAdapterTypes } from 'parse5';
import type { WebsiteAssetFetch, WebsiteDesignPackage } from '../../backend/areas/website';
import { bytesToBase64 } from '../../backend/base64';
import { appendDom, appendDomInSlices, inertDocument, parseInSlices, stepsInSlices } from '../../editor/inertHtml';
import { errorMessage } from '../../lib/errors';
import {
  ALLOWED_TYPES,
  base64Size,
  bytesMatchType,
  BAD_BYTES,
  convertDataUrl,
  decodeBase64,
  MAX_RESOURCE_BYTES,
  MiB,
  resourceDataUrl,
  short,
  Warnings,
} from './assets';
import { repairScriptImages } from './scriptImages';

export const MAX_HTML_BYTES = 10 * MiB;
export const MAX_FETCHED_BYTES = 24 * MiB;
export const MAX_SHEET_BYTES = 16 * MiB;
export const MAX_PACKAGE_BYTES = 48 * MiB;
export const MAX_RESOURCES = 128;
export const MAX_STYLESHEETS = 128;
export const MAX_IMPORT_DEPTH = 6;
export const CAPTURE_DEADLINE_MS = 60_000;
export const FETCH_TIMEOUT_MS = 22_000;

export const HTML_TOO_BIG = 'HTML exceeds the 10 MiB capture limit';
export const RESOURCE_BUDGET = 'Design resource/24 MiB capture budget exceeded';
export const SHEET_TOO_BIG = 'Rewritten CSS exceeds 16 MiB';
export const PACKAGE_BUDGET = 'Design package/48 MiB budget exceeded';
export const RESOURCE_LIMIT = '128 resource limit reached';
export const STYLESHEET_LIMIT = 'Stylesheet count limit reached';
export const IMPORT_LIMIT = 'CSS import cycle/depth limit';
export const DEADLINE_REACHED = 'Design capture 60 second deadline reached';
export const FETCH_TIMED_OUT = 'Design asset capture timed out';
export const UNSAFE_URL = 'Unresolved local file or unsafe resource URL';
export const UNSAFE_BASE = 'Ignored unsafe or unresolved HTML base URL';
export const CSS_FOR_IMAGE = 'Expected image/font, received CSS';
export const EXPECTED_CSS = 'Expected text/css';
export const ROOT_SYNTAX = 'Unsupported CSS root syntax';
export const IMPORT_SYNTAX = 'Unsupported CSS import syntax';
export const ACTIVE_CONTENT = 'Scripts and active embedded content are disabled; runtime-dependent content may be missing.';
export const INLINE_STYLE_PREFIX = 'quillo-inline:';

export type AssetFetch = (url: string) => Promise<WebsiteAssetFetch>;

export interface CaptureClock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const SYSTEM_CLOCK: CaptureClock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function emptyPackage(now: number, warnings: string[] = []): WebsiteDesignPackage {
  return { version: 1, captured_at: now, assets: [], stylesheets: [], warnings };
}

// An address resolved against `base` as http or https without credentials, at most 8,192
// characters, without its fragment; null otherwise.
export function safeUrl(reference: string, base?: string): string | null {
  let url: URL;
  try {
    url = base === undefined ? new URL(reference) : new URL(reference, base);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) return null;
  url.hash = '';
  return url.href.length <= 8192 ? url.href : null;
}

export const isFragmentReference = (reference: string) => /^#[A-Za-z0-9_.-]+$/.test(reference);

// The page rebuilt in a detached element of the inert document: nothing in it runs or loads.
export function inertPage(html: string): HTMLElement {
  const target = inertDocument();
  const holder = target.createElement('html');
  const root = rootOf(parse(html));
  if (root) appendDom(target, holder, root.childNodes);
  return holder;
}

// inertPage in slices.
async function inertPageInSlices(html: string): Promise<HTMLElement> {
  const target = inertDocument();
  const holder = target.createElement('html');
  const root = rootOf(await parseInSlices(html));
  if (root) await appendDomInSlices(target, holder, root.childNodes);
  return holder;
}

const rootOf = (page: DefaultTreeAdapterTypes.Document) =>
  page.childNodes.find((node): node is DefaultTreeAdapterTypes.Element => 'tagName' in node && node.namespaceURI === p5html.NS.HTML);

// The page's base: its `base` element's address when that is safe, else the page's.
export function baseOf(page: HTMLElement, pageUrl: string, warnings?: Warnings): string {
  const base = page.querySelector('base[href]');
  if (!base) return pageUrl;
  const resolved = safeUrl(base.getAttribute('href') ?? '', pageUrl);
  if (resolved === null) warnings?.add(UNSAFE_BASE);
  return resolved ?? pageUrl;
}

export const isStylesheetLink = (element: Element) =>
  element.localName === 'link' && isStylesheetRel(element.getAttribute('rel'));
export const isStylesheetRel = (rel: string | null) => (rel ?? '').toLowerCase().split(/\s+/).includes('stylesheet');

// The entries of a `srcset` attribute: each address with its descriptor ("800w", "2x"),
// null when it has none.
export function srcsetEntries(srcset: string): { url: string; descriptor: string | null }[] {
  const entries: { url: string; descriptor: string | null }[] = [];
  let i = 0;
  while (i < srcset.length) {
    while (i < srcset.length && /[\s,]/.test(srcset[i]!)) i++;
    let end = i;
    while (end < srcset.length && !/\s/.test(srcset[end]!)) end++;
    let url = srcset.slice(i, end);
    i = end;
    let descriptor = '';
    if (url.endsWith(',')) {
      url = url.replace(/,+$/, '');
    } else {
      const from = i;
      while (i < srcset.length && srcset[i] !== ',') i++;
      descriptor = srcset.slice(from, i).trim();
    }
    if (url) entries.push({ url, descriptor: descriptor || null });
  }
  return entries;
}

// The candidate addresses of a `srcset` attribute.
export function srcsetUrls(srcset: string): string[] {
  return srcsetEntries(srcset).map((entry) => entry.url);
}

// The addresses of a page's pictures: `img` and image `input` sources, video posters,
// SVG `image` links and every `srcset` candidate.
export function imageReferences(page: ParentNode): string[] {
  const refs: string[] = [];
  const attr = (selector: string, name: string) => {
    for (const element of Array.from(page.querySelectorAll(selector))) {
      const value = element.getAttribute(name);
      if (value !== null) refs.push(value);
    }
  };
  attr('img[src]', 'src');
  for (const input of Array.from(page.querySelectorAll('input[src]'))) {
    if ((input.getAttribute('type') ?? '').toLowerCase() === 'image') refs.push(input.getAttribute('src')!);
  }
  attr('video[poster]', 'poster');
  for (const image of Array.from(page.querySelectorAll('image'))) {
    const href = image.getAttribute('href') ?? image.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (href !== null) refs.push(href);
  }
  for (const element of Array.from(page.querySelectorAll('img[srcset], source[srcset]'))) {
    refs.push(...srcsetUrls(element.getAttribute('srcset')!));
  }
  return refs;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

class CaptureRun {
  readonly warnings = new Warnings();
  readonly assets: WebsiteDesignPackage['assets'] = [];
  // Each with the order it was asked for in: the page's own in document order first.
  readonly #stylesheets: { order: number; url: string; css: string }[] = [];
  #requests = 0;
  readonly #fetch: AssetFetch;
  readonly #clock: CaptureClock;
  readonly #deadline: number;
  readonly #fetches = new Map<string, Promise<{ mime: string; bytes: Uint8Array }>>();
  readonly #assetLoads = new Map<string, Promise<string>>();
  readonly #sheetLoads = new Map<string, Promise<string>>();
  // Sheet → the sheets whose shared load it is waiting for, while it waits.
  readonly #waits = new Map<string, Set<string>>();
  readonly #dataUrls = new Map<string, string>();
  #resources = 0;
  #fetchedBytes = 0;
  #packageBytes = 0;

  constructor(fetch: AssetFetch, clock: CaptureClock) {
    this.#fetch = fetch;
    this.#clock = clock;
    this.#deadline = clock.now() + CAPTURE_DEADLINE_MS;
  }

  #addToPackage(bytes: number): void {
    if (this.#packageBytes + bytes > MAX_PACKAGE_BYTES) throw new Error(PACKAGE_BUDGET);
    this.#packageBytes += bytes;
  }

  #countResource(): void {
    if (this.#resources >= MAX_RESOURCES) throw new Error(RESOURCE_LIMIT);
    this.#resources++;
  }

  // One fetch per address, shared by everything that names it.
  fetchResource(url: string): Promise<{ mime: string; bytes: Uint8Array }> {
    let load = this.#fetches.get(url);
    if (!load) {
      load = this.#startFetch(url);
      this.#fetches.set(url, load);
    }
    return load;
  }

  async #startFetch(url: string): Promise<{ mime: string; bytes: Uint8Array }> {
    const left = this.#deadline - this.#clock.now();
    if (left <= 0) throw new Error(DEADLINE_REACHED);
    this.#countResource();
    let timer: unknown;
    const timeout = new Promise<never>((_, reject) => {
      timer = this.#clock.setTimeout(() => reject(new Error(FETCH_TIMED_OUT)), Math.min(left, FETCH_TIMEOUT_MS));
    });
    let answer: WebsiteAssetFetch;
    try {
      answer = await Promise.race([this.#fetch(url), timeout]);
    } finally {
      this.#clock.clearTimeout(timer);
    }
    if (safeUrl(answer.url) === null) throw new Error(UNSAFE_URL);
    const mime = answer.mime_type.toLowerCase().split(';')[0]!.trim();
    if (!ALLOWED_TYPES.has(mime)) throw new Error(`Unsupported resource type ${short(answer.mime_type)}`);
    if (base64Size(answer.data_base64) > MAX_RESOURCE_BYTES) throw new Error(RESOURCE_BUDGET);
    const bytes = decodeBase64(answer.data_base64);
    if (bytes.length > MAX_RESOURCE_BYTES || this.#fetchedBytes + bytes.length > MAX_FETCHED_BYTES) {
      throw new Error(RESOURCE_BUDGET);
    }
    if (!bytesMatchType(mime, bytes)) throw new Error(BAD_BYTES);
    this.#fetchedBytes += bytes.length;
    return { mime, bytes };
  }

  // A data URL of a page or style sheet, checked; each distinct one counts once.
  #embedDataUrl(url: string): string {
    const known = this.#dataUrls.get(url);
    if (known !== undefined) return known;
    const converted = convertDataUrl(url, (what) => this.warnings.add(`SVG ${short(url)}: removed unsupported ${what}`));
    const size = Math.ceil((converted.length * 3) / 4);
    this.#countResource();
    if (this.#fetchedBytes + size > MAX_FETCHED_BYTES) throw new Error(RESOURCE_BUDGET);
    this.#fetchedBytes += size;
    this.#dataUrls.set(url, converted);
    return converted;
  }

  // What an asset reference becomes in the package: a fragment reference, a data URL,
  // or "" with a warning.
  async assetReference(reference: string, base: string): Promise<string> {
    const trimmed = reference.trim();
    try {
      if (isFragmentReference(trimmed)) return trimmed;
      if (/^data:/i.test(trimmed)) return this.#embedDataUrl(trimmed);
      const url = safeUrl(trimmed, base);
      if (url === null) throw new Error(UNSAFE_URL);
      const kept = this.assets.find((asset) => asset.url === url);
      if (kept) return kept.data_url;
      let load = this.#assetLoads.get(url);
      if (!load) {
        load = this.#loadAsset(url);
        this.#assetLoads.set(url, load);
      }
      return await load;
    } catch (error) {
      this.warnings.add(`Asset ${short(reference)}: ${errorMessage(error)}`);
      return '';
    }
  }

  async #loadAsset(url: string): Promise<string> {
    const { mime, bytes } = await this.fetchResource(url);
    if (mime === 'text/css') throw new Error(CSS_FOR_IMAGE);
    const dataUrl = resourceDataUrl(mime, bytes, (what) => this.warnings.add(`SVG ${short(url)}: removed unsupported ${what}`));
    this.#addToPackage(base64Size(dataUrl.slice(dataUrl.indexOf(',') + 1)));
    this.assets.push({ url, mime_type: mime, data_url: dataUrl });
    return dataUrl;
  }

  // An external style sheet, loaded once; "" with a warning when it cannot be.
  loadStylesheet(url: string, chain: readonly string[]): Promise<string> {
    let load = this.#sheetLoads.get(url);
    if (!load) {
      load = this.#loadStylesheet(url, chain, this.nextOrder()).catch((error) => {
        this.warnings.add(`Stylesheet ${short(url)}: ${errorMessage(error)}`);
        return '';
      });
      this.#sheetLoads.set(url, load);
    }
    return load;
  }

  nextOrder(): number {
    return this.#requests++;
  }

  async #loadStylesheet(url: string, chain: readonly string[], order: number): Promise<string> {
    const { mime, bytes } = await this.fetchResource(url);
    if (mime !== 'text/css') throw new Error(EXPECTED_CSS);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    const css = await this.processCss(text, url, chain, 'stylesheet');
    this.storeStylesheet(url, css, order);
    return css;
  }

  storeStylesheet(url: string, css: string, order: number): void {
    if (this.#stylesheets.length >= MAX_STYLESHEETS) throw new Error(STYLESHEET_LIMIT);
    this.#addToPackage(utf8Length(css));
    this.#stylesheets.push({ order, url, css });
  }

  // A style sheet or declaration list rewritten to name only captured assets; "" with a
  // warning when it cannot be.
  async processCss(text: string, url: string, chain: readonly string[], context: 'stylesheet' | 'declarationList'): Promise<string> {
    try {
      return await this.#rewrite(text, url, chain, context);
    } catch (error) {
      this.warnings.add(`Stylesheet ${short(url)}: ${errorMessage(error)}`);
      return '';
    }
  }

  async #rewrite(text: string, url: string, chain: readonly string[], context: string): Promise<string> {
    const ast = csstree.parse(text, { context, parseCustomProperty: true, positions: false });
    const removed = removeUnsupported(ast);
    if (removed > 0) {
      this.warnings.add(`Stylesheet ${short(url)}: removed unsupported CSS syntax (${removed} construct${removed === 1 ? '' : 's'})`);
    }
    const work: Promise<void>[] = [];
    const imports = new Set<csstree.CssNode>();
    csstree.walk(ast, {
      visit: 'Atrule',
      enter: (node) => {
        if (node.name.toLowerCase() !== 'import') return;
        const first = node.prelude?.type === 'AtrulePrelude' ? node.prelude.children.first : null;
        if (!first || (first.type !== 'Url' && first.type !== 'String')) throw new Error(IMPORT_SYNTAX);
        imports.add(first);
        work.push(this.#rewriteImport(first, url, chain));
      },
    });
    csstree.walk(ast, (node) => {
      if (node.type === 'Url' && !imports.has(node)) {
        work.push(this.assetReference(node.value, url).then((value) => void (node.value = value)));
      } else if (node.type === 'Function' && /^(-webkit-image-set|image-set|image|src)$/i.test(node.name)) {
        node.children.forEach((child) => {
          if (child.type === 'String') {
            work.push(this.assetReference(child.value, url).then((value) => void (child.value = value)));
          }
        });
      }
    });
    await Promise.all(work);
    const css = csstree.generate(ast);
    if (utf8Length(css) > MAX_SHEET_BYTES) throw new Error(SHEET_TOO_BIG);
    return css;
  }

  async #rewriteImport(target: csstree.Url | csstree.StringNode, url: string, chain: readonly string[]) {
    let css = '';
    const imported = safeUrl(target.value, url);
    // The sheet doing the import; none for a page's own style element.
    const owner = chain.at(-1);
    try {
      if (imported === null) throw new Error(UNSAFE_URL);
      // A sheet shared by two chains could otherwise wait for itself.
      const waitsForOwner = owner !== undefined && this.#waitsFor(imported, owner);
      if (chain.includes(imported) || chain.length >= MAX_IMPORT_DEPTH || waitsForOwner) {
        throw new Error(`${IMPORT_LIMIT}: ${imported}`);
      }
      if (owner !== undefined) this.#edge(owner, imported, true);
      try {
        css = await this.loadStylesheet(imported, [...chain, imported]);
      } finally {
        if (owner !== undefined) this.#edge(owner, imported, false);
      }
    } catch (error) {
      this.warnings.add(errorMessage(error));
    }
    // A string names the imported sheet as well as url() does.
    target.value = `data:text/css;base64,${bytesToBase64(new TextEncoder().encode(css))}`;
  }

  #edge(from: string, to: string, waiting: boolean): void {
    const targets = this.#waits.get(from) ?? new Set<string>();
    if (waiting) targets.add(to);
    else targets.delete(to);
    this.#waits.set(from, targets);
  }

  // Whether `from` is waiting, directly or through others, for `to`.
  #waitsFor(from: string, to: string): boolean {
    const seen = new Set<string>();
    const stack = [from];
    while (stack.length > 0) {
      const at = stack.pop()!;
      if (at === to) return true;
      if (seen.has(at)) continue;
      seen.add(at);
      stack.push(...(this.#waits.get(at) ?? []));
    }
    return false;
  }

  package(now: number): WebsiteDesignPackage {
    const stylesheets = [...this.#stylesheets].sort((a, b) => a.order - b.order).map(({ url, css }) => ({ url, css }));
    return { version: 1, captured_at: now, assets: this.assets, stylesheets, warnings: this.warnings.list };
  }
}

const badFunction = (node: csstree.CssNode) =>
  node.type === 'Raw' || (node.type === 'Function' && (node.name.includes('\\') || node.name.toLowerCase() === 'expression'));

function unsupported(node: csstree.CssNode): boolean {
  switch (node.type) {
    case 'Raw':
      return true;
    case 'Declaration': {
      const property = node.property.toLowerCase();
      return property.includes('\\') || property === 'behavior' || property === '-moz-binding' || csstree.find(node.value, badFunction) !== null;
    }
    case 'Rule':
      return csstree.find(node.prelude, badFunction) !== null;
    case 'Atrule': {
      if (node.name.includes('\\') || (node.prelude && csstree.find(node.prelude, badFunction) !== null)) return true;
      if (node.name.toLowerCase() !== 'import') return false;
      const first = node.prelude?.type === 'AtrulePrelude' ? node.prelude.children.first : null;
      return node.block !== null || !first || (first.type !== 'Url' && first.type !== 'String');
    }
    default:
      return false;
  }
}

// Removes the constructs that are not kept, answering how many; throws when the root
// itself holds one that cannot be removed.
export function removeUnsupported(ast: csstree.CssNode): number {
  let removed = 0;
  const clean = (list: csstree.List<csstree.CssNode>, top: boolean) => {
    list.forEach((node, item) => {
      if (unsupported(node)) {
        if (top && node.type === 'Raw') throw new Error(ROOT_SYNTAX);
        list.remove(item);
        removed++;
      } else if ((node.type === 'Rule' || node.type === 'Atrule') && node.block) {
        clean(node.block.children, false);
      }
    });
  };
  if (ast.type === 'StyleSheet' || ast.type === 'DeclarationList') clean(ast.children, true);
  else throw new Error(ROOT_SYNTAX);
  return removed;
}

// The design package of a page: its style sheets rewritten and its assets embedded.
export async function captureDesign(
  html: string,
  pageUrl: string,
  fetch: AssetFetch,
  clock: CaptureClock = SYSTEM_CLOCK,
): Promise<WebsiteDesignPackage> {
  if (utf8Length(html) > MAX_HTML_BYTES) return emptyPackage(clock.now(), [HTML_TOO_BIG]);
  const run = new CaptureRun(fetch, clock);
  const page = await inertPageInSlices(html);
  const work = await stepsInSlices(captureSteps(run, page, pageUrl));
  await Promise.all(work);
  return run.package(clock.now());
}

// Starts the work of each style sheet, style attribute and image reference of the page,
// yielding between them; gives the work started.
function* captureSteps(run: CaptureRun, page: HTMLElement, pageUrl: string): Generator<void, Promise<unknown>[]> {
  repairScriptImages(page);
  const base = baseOf(page, pageUrl, run.warnings);
  yield;
  const work: Promise<unknown>[] = [];
  let inline = 0;
  for (const element of Array.from(page.querySelectorAll('style, link'))) {
    yield;
    if (element.localName === 'style') {
      const key = `${INLINE_STYLE_PREFIX}${inline++}`;
      const order = run.nextOrder();
      work.push(
        run.processCss(element.textContent ?? '', base, [], 'stylesheet').then((css) => {
          try {
            run.storeStylesheet(key, css, order);
          } catch (error) {
            run.warnings.add(`Stylesheet ${key}: ${errorMessage(error)}`);
          }
        }),
      );
    } else if (isStylesheetLink(element)) {
      const href = element.getAttribute('href') ?? '';
      const url = safeUrl(href, base);
      if (url === null) run.warnings.add(`Stylesheet ${short(href)}: ${UNSAFE_URL}`);
      else work.push(run.loadStylesheet(url, [url]));
    }
  }
  for (const element of Array.from(page.querySelectorAll('[style]'))) {
    yield;
    work.push(run.processCss(element.getAttribute('style')!, base, [], 'declarationList'));
  }
  for (const reference of imageReferences(page)) {
    yield;
    work.push(run.assetReference(reference, base));
  }
  if (page.querySelector('script, iframe, object, embed')) run.warnings.add(ACTIVE_CONTENT);
  return work;
}
