// The preview document of a website page: the page as it looks on the web, rebuilt so
// that it names only the design package's embedded data and runs nothing but Quillo's
// own in-frame script (allowed by its nonce). Its text targets are marked, and made
// editable when the script runs on an editable view; its sections are marked for section
// selection. Pure: the page record is only read, and the document is built in a detached
// document where nothing runs or loads.
import * as csstree from 'css-tree';
import { html as p5html, parse } from 'parse5';
import type { WebsiteDesignPackage, WebsitePage } from '../../backend/areas/website';
import { appendDom, inertDocument } from '../../editor/inertHtml';
import {
  baseOf,
  INLINE_STYLE_PREFIX,
  isStylesheetLink,
  MAX_SHEET_BYTES,
  removeUnsupported,
  repairScriptImages,
  resolveAssetReference,
  safeUrl,
  sanitizeSvg,
  short,
  srcsetUrls,
  Warnings,
} from '../capture';
import { replaceTextKeepingFormatting, TARGET_ATTRIBUTE, targetMap } from '../model';

export const SECTION_ATTRIBUTE = 'data-website-section';
// Past this the document would be too big for the frame's web process to hold.
export const MAX_PREVIEW_CHARS = 160 * 1024 * 1024;
export const MAX_THEME_SCRIPT_CHARS = 32_000;
export const MAX_SECTION_DEPTH = 256;

export const TARGET_MISMATCH = 'Original website target mapping no longer matches.';
export const PREVIEW_TOO_BIG = 'The page preview exceeds the supported size. Edit it in Text view.';
export const SVG_OMITTED = 'An unsupported SVG image was omitted.';
export const REVEAL_SHOWN = 'Scroll-reveal content is shown in its visible state; source scripts remain disabled.';
export const scriptImageWarning = (reference: string) => `Source-assigned image needs asset capture: ${short(reference)}`;
export const offlineWarning = (reference: string) => `Resource unavailable offline: ${short(reference)}`;
export const stylesheetWarning = (href: string) => `Stylesheet unavailable offline: ${href}`;

// Stamps every message between the frame and the design view.
export interface PreviewIdentity {
  token: string;
  page: string;
  revision: number;
}

export interface PreviewFlags {
  // Show the page as captured, not the draft.
  original?: boolean;
  readOnly?: boolean;
  // The in-frame script: a function expression called with
  // {token, page, revision, readOnly}; without it the document has no script at all.
  script?: string;
  // Whether the viewer prefers dark mode (a page theme following the system).
  prefersDark?: boolean;
}

export interface PreviewDocument {
  html: string;
  warnings: string[];
}

export const contentSecurityPolicy = (token: string) =>
  `default-src 'none'; script-src 'nonce-${token}'; style-src 'unsafe-inline' data:; img-src data:; font-src data:; ` +
  `connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'`;

const EDITABLE_STYLE =
  `[${TARGET_ATTRIBUTE}][contenteditable]:hover{outline:1px dashed #747474;outline-offset:3px}` +
  `[${TARGET_ATTRIBUTE}][contenteditable]:focus{outline:2px solid #4874ba;outline-offset:3px}`;

// Elements whose divs and sections are no sections of the page.
const NOT_SECTION_HOLDERS = new Set([
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'template',
  'noscript', 'portal',
]); // prettier-ignore
const REMOVED_ELEMENTS = [
  'script', 'base', 'meta', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'template', 'noscript', 'math',
  'audio', 'video', 'track', 'canvas', 'portal',
]; // prettier-ignore
const SVG_ATTRIBUTES = new Set([
  'xmlns', 'xmlns:xlink', 'viewbox', 'preserveaspectratio', 'd', 'points', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy',
  'r', 'rx', 'ry', 'dx', 'dy', 'width', 'height', 'fill', 'fill-rule', 'fill-opacity', 'stroke', 'stroke-width',
  'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'stroke-opacity',
  'clip-rule', 'clip-path', 'mask', 'opacity', 'color', 'transform', 'gradienttransform', 'gradientunits',
  'spreadmethod', 'offset', 'stop-color', 'stop-opacity', 'patternunits', 'patterncontentunits', 'patterntransform',
  'href', 'xlink:href', 'text-anchor', 'dominant-baseline', 'font-family', 'font-size', 'font-weight', 'class', 'id',
  'role', 'style',
]); // prettier-ignore
const HTML_ATTRIBUTES = new Set([
  'class', 'id', 'title', 'lang', 'dir', 'style', 'alt', 'width', 'height', 'media', 'type', 'sizes', 'colspan',
  'rowspan', 'start', 'role', 'open', 'hidden', 'inert', 'popover', 'disabled', 'value', 'placeholder', 'checked',
  'selected', 'multiple', 'min', 'max', 'step', TARGET_ATTRIBUTE,
]); // prettier-ignore
const HIDING_ANCESTORS = '[hidden], [inert], [popover], [aria-hidden="true"], [role="menu"], [role="dialog"]';
const SVG_NS = 'http://www.w3.org/2000/svg';

// Builds the preview document of the page. Throws TARGET_MISMATCH when the page's targets
// no longer map onto its source and PREVIEW_TOO_BIG past the size bound.
export function buildPreview(page: WebsitePage, identity: PreviewIdentity, flags: PreviewFlags = {}): PreviewDocument {
  const build = new PreviewBuild(page, flags);
  return build.run(identity);
}

class PreviewBuild {
  readonly #page: WebsitePage;
  readonly #flags: PreviewFlags;
  readonly #design: WebsiteDesignPackage | undefined;
  readonly #warnings = new Warnings();
  readonly #resolved = new Map<string, string>();
  #base = '';
  #scriptSources = new Set<string>();
  // Characters of embedded data written so far: each reference gets the whole data URL.
  #size = 0;

  constructor(page: WebsitePage, flags: PreviewFlags) {
    this.#page = page;
    this.#flags = flags;
    this.#design = page.design;
  }

  run(identity: PreviewIdentity): PreviewDocument {
    const page = this.#page;
    const original = this.#flags.original === true;
    const structural = page.draft_source_html !== undefined;
    const root = documentRoot(original ? page.original_html : (page.draft_source_html ?? page.original_html));
    const doc = root.ownerDocument;
    const head = root.querySelector(':scope > head')!;
    const body = root.querySelector(':scope > body')!;
    this.#applyTheme(root);
    this.#base = baseOf(root, page.url);
    for (const warning of this.#design?.warnings ?? []) this.#warnings.add(warning);

    for (const element of Array.from(root.querySelectorAll(`[${TARGET_ATTRIBUTE}]`))) element.removeAttribute(TARGET_ATTRIBUTE);
    const targets: Element[] = [];
    if (!(original && structural)) targets.push(...this.#markTargets(body, original));
    for (const element of Array.from(root.querySelectorAll(`[${SECTION_ATTRIBUTE}]`))) element.removeAttribute(SECTION_ATTRIBUTE);
    if (!original) markSections(body);

    this.#scriptSources = new Set(repairScriptImages(root).map((source) => source.trim()));
    this.#resolveImages(root);
    this.#rewriteStyles(root, structural);
    this.#replaceSvgs(root);
    this.#replaceLinks(root);
    this.#revealScrolled(root);
    for (const element of Array.from(root.querySelectorAll(REMOVED_ELEMENTS.join(',')))) element.remove();
    this.#filterAttributes(root);

    const editable = this.#flags.script !== undefined && !original && this.#flags.readOnly !== true;
    if (editable) {
      for (const target of targets) {
        target.setAttribute('contenteditable', 'plaintext-only');
        target.setAttribute('tabindex', '0');
        target.setAttribute('spellcheck', 'true');
      }
    }
    const charset = doc.createElement('meta');
    charset.setAttribute('charset', 'utf-8');
    const policy = doc.createElement('meta');
    policy.setAttribute('http-equiv', 'Content-Security-Policy');
    policy.setAttribute('content', contentSecurityPolicy(identity.token));
    head.prepend(charset, policy);
    const own = doc.createElement('style');
    own.textContent = EDITABLE_STYLE;
    head.append(own);
    for (const style of Array.from(root.querySelectorAll('style'))) {
      style.textContent = (style.textContent ?? '').replace(/<\/style/gi, '<\\/style');
    }
    if (this.#flags.script !== undefined) {
      const script = doc.createElement('script');
      script.setAttribute('nonce', identity.token);
      const settings = { ...identity, readOnly: original || this.#flags.readOnly === true };
      script.textContent = `(${this.#flags.script})(${scriptJson(settings)});`;
      body.append(script);
    }
    this.#grow(root.outerHTML.length);
    return { html: `<!doctype html>\n${root.outerHTML}`, warnings: this.#warnings.list };
  }

  #grow(chars: number): void {
    this.#size += chars;
    if (this.#size > MAX_PREVIEW_CHARS) throw new Error(PREVIEW_TOO_BIG);
  }

  // The data URL or fragment the reference shows as; "" when the package lacks it.
  #resolve(reference: string): string {
    let resolved = this.#resolved.get(reference);
    if (resolved === undefined) {
      resolved = this.#design ? resolveAssetReference(reference, this.#base, this.#design.assets) : '';
      this.#resolved.set(reference, resolved);
    }
    this.#grow(resolved.length);
    return resolved;
  }

  #unresolved(reference: string): void {
    const trimmed = reference.trim();
    if (trimmed === '') return;
    this.#warnings.add(this.#scriptSources.has(trimmed) ? scriptImageWarning(trimmed) : offlineWarning(trimmed));
  }

  // Every target found at its path with its original tag and HTML, holding its current
  // text unless the original is shown, and marked.
  #markTargets(body: Element, original: boolean): Element[] {
    const page = this.#page;
    const texts = original ? null : targetMap(page, page.draft_html);
    return page.targets.map((target) => {
      let element: Element | null = body;
      for (const index of target.source_path) element = element && childAt(element, index);
      if (!element || element.localName !== target.tag || element.innerHTML !== target.original_html) {
        throw new Error(TARGET_MISMATCH);
      }
      const text = texts?.get(target.id);
      if (text !== undefined) replaceTextKeepingFormatting(element, text);
      element.setAttribute(TARGET_ATTRIBUTE, target.id);
      return element;
    });
  }

  #resolveImages(root: Element): void {
    for (const element of Array.from(root.querySelectorAll('img, source'))) {
      const src = element.getAttribute('src');
      if (src !== null) {
        const resolved = this.#resolve(src);
        if (resolved === '') {
          this.#unresolved(src);
          element.removeAttribute('src');
        } else {
          element.setAttribute('src', resolved);
        }
      }
      const srcset = element.getAttribute('srcset');
      if (srcset !== null) {
        const candidates: string[] = [];
        for (const candidate of srcsetCandidates(srcset)) {
          const resolved = this.#resolve(candidate.url);
          if (resolved === '') this.#unresolved(candidate.url);
          else candidates.push(`${resolved}${candidate.descriptor ? ` ${candidate.descriptor}` : ''}`);
        }
        if (candidates.length > 0) element.setAttribute('srcset', candidates.join(', '));
        else element.removeAttribute('srcset');
      }
    }
  }

  #rewriteStyles(root: Element, structural: boolean): void {
    const sheets = this.#design?.stylesheets ?? [];
    root.querySelectorAll('style').forEach((style, position) => {
      const captured = structural ? undefined : sheets.find((sheet) => sheet.url === `${INLINE_STYLE_PREFIX}${position}`);
      style.textContent = captured ? captured.css : this.rewriteCss(style.textContent ?? '', 'stylesheet');
    });
  }

  // CSS with the capture's unsafe constructs and every @import removed, naming only
  // resolved references; "" when it cannot be rewritten.
  rewriteCss(text: string, context: 'stylesheet' | 'declarationList'): string {
    try {
      const ast = csstree.parse(text, { context, parseCustomProperty: true, positions: false });
      removeUnsupported(ast);
      csstree.walk(ast, {
        visit: 'Atrule',
        enter: (node, item, list) => {
          if (node.name.toLowerCase() === 'import' && list) list.remove(item);
        },
      });
      csstree.walk(ast, (node) => {
        if (node.type === 'Url') {
          node.value = this.#resolve(node.value);
        } else if (node.type === 'Function' && /^(-webkit-image-set|image-set|image|src)$/i.test(node.name)) {
          node.children.forEach((child) => {
            if (child.type === 'String') child.value = this.#resolve(child.value);
          });
        }
      });
      const css = csstree.generate(ast);
      return new TextEncoder().encode(css).length <= MAX_SHEET_BYTES ? css : '';
    } catch (error) {
      if (error instanceof Error && error.message === PREVIEW_TOO_BIG) throw error;
      return '';
    }
  }

  #replaceSvgs(root: Element): void {
    const outermost = Array.from(root.querySelectorAll('svg')).filter(
      (svg) => svg.namespaceURI === SVG_NS && !svg.parentElement?.closest('svg'),
    );
    // Pages repeat their icons: each distinct picture is cleaned once.
    const cleaned = new Map<string, Element>();
    const serializer = new XMLSerializer();
    for (const svg of outermost) {
      try {
        const source = serializer.serializeToString(svg);
        let template = cleaned.get(source);
        if (!template) {
          const { svg: text } = sanitizeSvg(source);
          template = root.ownerDocument.importNode(new DOMParser().parseFromString(text, 'image/svg+xml').documentElement, true);
          cleaned.set(source, template);
        }
        const clean = template.cloneNode(true) as Element;
        const style = clean.getAttribute('style') ?? svg.getAttribute('style');
        if (style !== null) clean.setAttribute('style', this.rewriteCss(style, 'declarationList'));
        svg.replaceWith(clean);
      } catch {
        svg.remove();
        this.#warnings.add(SVG_OMITTED);
      }
    }
  }

  #replaceLinks(root: Element): void {
    const sheets = this.#design?.stylesheets ?? [];
    for (const link of Array.from(root.querySelectorAll('link'))) {
      if (isStylesheetLink(link)) {
        const href = link.getAttribute('href') ?? '';
        const url = safeUrl(href, this.#base);
        const sheet = url === null ? undefined : sheets.find((candidate) => candidate.url === url);
        if (sheet) {
          const style = root.ownerDocument.createElement('style');
          const media = link.getAttribute('media');
          if (media !== null) style.setAttribute('media', media);
          style.textContent = sheet.css;
          link.before(style);
        } else {
          this.#warnings.add(stylesheetWarning(short(href)));
        }
      }
      link.remove();
    }
  }

  // Content that scripts would reveal on scrolling is shown as revealed.
  #revealScrolled(root: Element): void {
    const hidden = new Set<string>();
    const revealed = new Set<string>();
    for (const style of Array.from(root.querySelectorAll('style'))) {
      let ast: csstree.CssNode;
      try {
        ast = csstree.parse(style.textContent ?? '', { positions: false, parseValue: false });
      } catch {
        continue;
      }
      csstree.walk(ast, {
        visit: 'Rule',
        enter: (rule) => {
          const declarations = new Map<string, string>();
          csstree.walk(rule.block, {
            visit: 'Declaration',
            enter: (node) => void declarations.set(node.property.toLowerCase(), csstree.generate(node.value).trim()),
          });
          const transition = `${declarations.get('transition') ?? ''} ${declarations.get('transition-property') ?? ''}`;
          const selectors =
            rule.prelude.type === 'SelectorList' ? rule.prelude.children.toArray().map((s) => csstree.generate(s)) : [csstree.generate(rule.prelude)];
          if (declarations.get('opacity') === '0' && /(^|[\s,])(opacity|all)([\s,]|$)/i.test(transition)) {
            for (const selector of selectors) hidden.add(selector.trim());
          }
          if (declarations.get('opacity') === '1') {
            for (const selector of selectors) {
              const match = /^\.(reveal(?:-[\w]+)*)\.in-view$/.exec(selector.trim());
              if (match && match[1]!.length <= 80) revealed.add(match[1]!);
            }
          }
        },
      });
    }
    let changed = false;
    for (const name of revealed) {
      if (!hidden.has(`.${name}`)) continue;
      for (const element of Array.from(root.getElementsByClassName(name))) {
        if (element.closest(HIDING_ANCESTORS)) continue;
        if (!element.classList.contains('in-view')) {
          element.classList.add('in-view');
          changed = true;
        }
      }
    }
    if (changed) this.#warnings.add(REVEAL_SHOWN);
  }

  #filterAttributes(root: Element): void {
    for (const element of [root, ...Array.from(root.querySelectorAll('*'))]) {
      const svg = element.namespaceURI === SVG_NS;
      for (const attr of Array.from(element.attributes)) {
        const name = attr.name.toLowerCase();
        const kept = name.startsWith('aria-') || name.startsWith('data-');
        if (svg) {
          if (!kept && !SVG_ATTRIBUTES.has(name)) element.removeAttributeNode(attr);
          else if (name === 'style') attr.value = this.rewriteCss(attr.value, 'declarationList');
          continue;
        }
        const tag = element.localName;
        if ((name === 'src' || name === 'srcset') && (tag === 'img' || tag === 'source')) continue;
        if (name === 'href' && tag === 'a') attr.value = '#';
        else if (name === 'style') attr.value = this.rewriteCss(attr.value, 'declarationList');
        else if (!kept && (name.startsWith('on') || !HTML_ATTRIBUTES.has(name))) element.removeAttributeNode(attr);
      }
      if (svg) continue;
      switch (element.localName) {
        case 'button':
          element.setAttribute('type', 'button');
          element.setAttribute('inert', '');
          break;
        case 'input':
          if ((element.getAttribute('type') ?? '').toLowerCase() === 'file') element.setAttribute('type', 'text');
          element.setAttribute('inert', '');
          break;
        case 'textarea':
        case 'select':
          element.setAttribute('inert', '');
          break;
      }
    }
  }

  // The theme a next-themes script would set before the page rendered.
  #applyTheme(root: Element): void {
    for (const script of Array.from(root.querySelectorAll('script'))) {
      const text = script.textContent ?? '';
      if (text.length > MAX_THEME_SCRIPT_CHARS || !text.includes('next-themes:')) continue;
      const args = themeArguments(text);
      if (args) applyTheme(root, args, this.#flags.prefersDark === true);
    }
  }
}

// The page's `html` element, with its attributes, rebuilt in the detached document.
function documentRoot(source: string): HTMLElement {
  const doc = inertDocument();
  const holder = doc.createElement('div');
  const parsed = parse(source);
  const html = parsed.childNodes.filter((node) => 'tagName' in node && node.namespaceURI === p5html.NS.HTML);
  appendDom(doc, holder, html);
  return holder.firstElementChild as HTMLElement;
}

// Every `div` and `section` of the body outside the excluded elements, marked with its
// section id: "ws-" and its child-index path from the body.
function markSections(body: Element): void {
  const path: number[] = [];
  // Walked by siblings: a live collection of children would be read anew after every mark.
  const visit = (parent: Element): void => {
    let index = 0;
    for (let element = parent.firstElementChild; element; element = element.nextElementSibling, index++) {
      if (NOT_SECTION_HOLDERS.has(element.localName)) continue;
      path.push(index);
      if (path.length <= MAX_SECTION_DEPTH && (element.localName === 'div' || element.localName === 'section')) {
        element.setAttribute(SECTION_ATTRIBUTE, `ws-${path.join('-')}`);
      }
      visit(element);
      path.pop();
    }
  };
  visit(body);
}

function childAt(parent: Element, index: number): Element | null {
  let child = parent.firstElementChild;
  for (let at = 0; child && at < index; at++) child = child.nextElementSibling;
  return child;
}

function srcsetCandidates(srcset: string): { url: string; descriptor: string }[] {
  const urls = srcsetUrls(srcset);
  // Each candidate's descriptor is what follows its address up to the next comma.
  let from = 0;
  return urls.map((url) => {
    const at = srcset.indexOf(url, from);
    from = at + url.length;
    const comma = srcset.indexOf(',', from);
    const descriptor = srcset.slice(from, comma < 0 ? undefined : comma).trim();
    if (comma >= 0) from = comma;
    return { url, descriptor: /^[\d.]+[wx]$/.test(descriptor) ? descriptor : '' };
  });
}

interface ThemeArguments {
  attribute: string;
  theme: string;
  themes: string[];
  values: Record<string, unknown> | null;
  system: boolean;
}

// The call arguments of a next-themes script, read as JSON data only.
function themeArguments(text: string): ThemeArguments | null {
  const at = text.lastIndexOf(')(');
  if (at < 0) return null;
  const end = text.lastIndexOf(')');
  if (end <= at + 1) return null;
  let args: unknown;
  try {
    args = JSON.parse(`[${text.slice(at + 2, end)}]`);
  } catch {
    return null;
  }
  if (!Array.isArray(args)) return null;
  const [attribute, , fallback, forced, themes, values, system] = args as unknown[];
  if (attribute !== 'class' && attribute !== 'data-theme' && attribute !== 'data-color-mode') return null;
  const theme = typeof forced === 'string' ? forced : fallback;
  if (typeof theme !== 'string' || !Array.isArray(themes)) return null;
  return {
    attribute,
    theme,
    themes: themes.filter((name): name is string => typeof name === 'string'),
    values: values !== null && typeof values === 'object' && !Array.isArray(values) ? (values as Record<string, unknown>) : null,
    system: system === true,
  };
}

const THEME_VALUE = /^[A-Za-z][\w-]{0,60}$/;

function applyTheme(root: Element, args: ThemeArguments, prefersDark: boolean): void {
  let theme = args.theme;
  if (theme === 'system' && args.system) theme = prefersDark ? 'dark' : 'light';
  if ((theme !== 'light' && theme !== 'dark') || !args.themes.includes(theme)) return;
  const valueOf = (name: string) => (typeof args.values?.[name] === 'string' ? (args.values[name] as string) : name);
  const value = valueOf(theme);
  if (!THEME_VALUE.test(value)) return;
  if (args.attribute === 'class') {
    if (!args.themes.some((name) => root.classList.contains(valueOf(name)))) root.classList.add(value);
  } else if (!root.hasAttribute(args.attribute)) {
    root.setAttribute(args.attribute, value);
  }
}

// JSON that cannot end the script element it sits in.
const scriptJson = (value: unknown) =>
  JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
