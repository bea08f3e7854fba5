// The preview document of a website page: the page as it looks on the web, rebuilt so
// that it names only the design package's embedded data and runs nothing but Quillo's
// own in-frame script (allowed by its nonce). Its text targets are marked, and made
// editable when the script runs on an editable view; its sections are marked for section
// selection. Pure: the page record is only read. The page is parsed, rewritten and written
// out on parse5's own tree, never as DOM nodes, so nothing in it runs or loads, and the
// build costs the same in the web view as where it is measured.
import * as csstree from 'css-tree';
import { html as p5html, serialize, serializeOuter, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import type { WebsiteDesignPackage, WebsitePage } from '../../backend/areas/website';
import { appendDom, drain, inertDocument, isElement, stepsInSlices, textOf } from '../../editor/inertHtml';
import {
  assignScriptImages,
  INLINE_STYLE_PREFIX,
  isAllowedSvgElement,
  isStylesheetRel,
  MAX_RESOURCE_BYTES,
  MAX_SHEET_BYTES,
  removeUnsupported,
  resolveAssetReference,
  safeUrl,
  short,
  srcsetUrls,
  unsafeSvgAttribute,
  Warnings,
} from '../capture';
import type { ContentPiece } from '../design/protocol';
import { replaceTextRuns, TARGET_ATTRIBUTE, targetMap } from '../model';
import {
  addClass,
  appendChild,
  appendText,
  childElements,
  classesOf,
  descendants,
  emptyCopy,
  getAttr,
  hasAttr,
  HTML_NS,
  newElement,
  nodesBelow,
  parseDocumentSteps,
  prependChildren,
  qualifiedName,
  removeAttr,
  replaceNode,
  serializeSteps,
  setAttr,
  setText,
  SVG_NS,
  textNodesOfTree,
  type TreeElement,
  type TreeNode,
} from './tree';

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
  // The in-frame script, run as it is; it reads its config ({token, page, revision,
  // readOnly} and `scriptConfig`) from the JSON script element placed just before it.
  // Without it the document has no script at all.
  script?: string;
  scriptConfig?: Record<string, unknown>;
  // Whether the viewer prefers dark mode (a page theme following the system).
  prefersDark?: boolean;
  // A large body's content is given apart, in pieces, for the script to put in place (with
  // a script only).
  pieces?: boolean;
}

export interface PreviewDocument {
  html: string;
  warnings: string[];
  // The body's content the document leaves out, in order.
  pieces: ContentPiece[];
}

// A body of fewer nodes than this stays in the document, as does an element's content.
const NODES_IN_PLACE = 4096;
// Elements whose content may be given in pieces of its own.
const SPLIT_ELEMENTS = new Set(['div', 'section', 'main', 'article', 'header', 'footer', 'nav', 'aside']);
// A piece holds about this many characters of markup.
const PIECE_CHARS = 64 * 1024;

export const contentSecurityPolicy = (token: string) =>
  `default-src 'none'; script-src 'nonce-${token}'; style-src 'unsafe-inline' data:; img-src data:; font-src data:; ` +
  `connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'`;

const EDITABLE_STYLE =
  `[${TARGET_ATTRIBUTE}][contenteditable]:hover{outline:1px dashed #747474;outline-offset:3px}` +
  `[${TARGET_ATTRIBUTE}][contenteditable]:focus{outline:2px solid #4874ba;outline-offset:3px}`;

// Elements whose divs and sections are no sections of the page.
export const NOT_SECTION_HOLDERS = new Set([
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'template',
  'noscript', 'portal',
]); // prettier-ignore
const REMOVED_ELEMENTS = new Set([
  'script', 'base', 'meta', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'template', 'noscript', 'math',
  'audio', 'video', 'track', 'canvas', 'portal',
]); // prettier-ignore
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
// Elements whose content a scroll-reveal never shows.
function hidesContent(element: TreeElement): boolean {
  for (const attr of element.attrs) {
    if (attr.namespace) continue;
    switch (attr.name) {
      case 'hidden':
      case 'inert':
      case 'popover':
        return true;
      case 'aria-hidden':
        if (attr.value === 'true') return true;
        break;
      case 'role':
        if (attr.value === 'menu' || attr.value === 'dialog') return true;
        break;
    }
  }
  return false;
}

// Builds the preview document of the page. Throws TARGET_MISMATCH when the page's targets
// no longer map onto its source and PREVIEW_TOO_BIG past the size bound.
export function buildPreview(page: WebsitePage, identity: PreviewIdentity, flags: PreviewFlags = {}): PreviewDocument {
  return drain(new PreviewBuild(page, flags).run(identity));
}

// buildPreview in slices, the page's other tasks let through between them. Once `signal`
// is aborted the build stops at its next step and the promise rejects with its reason.
export async function buildPreviewInSlices(
  page: WebsitePage,
  identity: PreviewIdentity,
  flags: PreviewFlags = {},
  signal?: AbortSignal,
): Promise<PreviewDocument> {
  return stepsInSlices(new PreviewBuild(page, flags).run(identity), signal);
}

// The build yields after about this many elements of a walk.
const ELEMENTS_A_STEP = 256;

class PreviewBuild {
  readonly #page: WebsitePage;
  readonly #flags: PreviewFlags;
  readonly #design: WebsiteDesignPackage | undefined;
  readonly #warnings = new Warnings();
  readonly #resolved = new Map<string, string>();
  readonly #rewritten = {
    stylesheet: new Map<string, { css: string; embedded: number }>(),
    declarationList: new Map<string, { css: string; embedded: number }>(),
  };
  #base = '';
  #scriptSources = new Set<string>();
  // Characters of embedded data written so far: each reference gets the whole data URL.
  #size = 0;

  constructor(page: WebsitePage, flags: PreviewFlags) {
    this.#page = page;
    this.#flags = flags;
    this.#design = page.design;
  }

  *run(identity: PreviewIdentity): Generator<void, PreviewDocument> {
    const page = this.#page;
    const original = this.#flags.original === true;
    const structural = page.draft_source_html !== undefined;
    const { root, head, body } = yield* documentOf(original ? page.original_html : (page.draft_source_html ?? page.original_html));
    // The page's elements as parsed, in document order; each step below takes its own
    // from this one walk.
    const parsed = descendants(root);
    yield;
    // Indexed loops: this code runs once a build, mostly before the engine optimises it,
    // and an unoptimised array iterator makes an object per step.
    const byTag = new Map<string, TreeElement[]>();
    for (let index = 0; index < parsed.length; index++) {
      const element = parsed[index]!;
      const list = byTag.get(element.tagName);
      if (list) list.push(element);
      else byTag.set(element.tagName, [element]);
    }
    const named = (...names: string[]) =>
      names.length === 1 ? (byTag.get(names[0]!) ?? []) : parsed.filter((element) => names.includes(element.tagName));
    this.#applyTheme(root, named('script'));
    this.#base = baseOf(parsed, page.url);
    for (const warning of this.#design?.warnings ?? []) this.#warnings.add(warning);

    for (let index = 0; index < parsed.length; index++) {
      removeAttr(parsed[index]!, TARGET_ATTRIBUTE);
      removeAttr(parsed[index]!, SECTION_ATTRIBUTE);
      if (index % ELEMENTS_A_STEP === ELEMENTS_A_STEP - 1) yield;
    }
    const targets: TreeElement[] = [];
    if (!(original && structural)) targets.push(...(yield* this.#markTargets(body, original)));
    if (!original) markSections(body);
    yield;

    this.#repairScriptImages(named('img'), named('script'));
    yield;
    yield* this.#resolveImages(named('img', 'source'));
    const styles = named('style');
    yield* this.#rewriteStyles(styles, structural);
    yield* this.#replaceSvgs(parsed.filter((element) => element.tagName === 'svg' && element.namespaceURI === SVG_NS));
    const linked = this.#replaceLinks(named('link').filter((link) => attached(link, root)));
    yield;
    this.#revealScrolled(root, [...styles.filter((style) => attached(style, root)), ...linked]);
    yield;
    const shown = yield* this.#removeAndFilter(root);

    const editable = this.#flags.script !== undefined && !original && this.#flags.readOnly !== true;
    if (editable) {
      for (const target of targets) {
        setAttr(target, 'contenteditable', 'plaintext-only');
        setAttr(target, 'tabindex', '0');
        setAttr(target, 'spellcheck', 'true');
      }
    }
    prependChildren(
      head,
      newElement('meta', { charset: 'utf-8' }),
      newElement('meta', { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy(identity.token) }),
    );
    appendChild(head, newElement('style', {}, EDITABLE_STYLE));
    for (const style of shown.styles) setText(style, textOf(style).replace(/<\/style/gi, '<\\/style'));
    const pieces = this.#flags.pieces === true && this.#flags.script !== undefined ? yield* this.#takePieces(body) : [];
    if (this.#flags.script !== undefined) {
      const settings = {
        ...this.#flags.scriptConfig,
        ...identity,
        readOnly: original || this.#flags.readOnly === true,
        ...(pieces.length > 0 ? { pieces: pieces.length } : {}),
      };
      appendChild(body, newElement('script', { type: 'application/json' }, scriptJson(settings)));
      appendChild(body, newElement('script', { nonce: identity.token }, this.#flags.script));
    }
    const markup = yield* serializeSteps(root);
    this.#grow(markup.length);
    return { html: `<!doctype html>\n${markup}`, warnings: this.#warnings.list, pieces };
  }

  // A large body's content taken out of it as pieces of markup, in document order: an
  // ordinary element with a large content goes as its tags, its content in pieces of its own.
  *#takePieces(body: TreeElement): Generator<void, ContentPiece[]> {
    if (nodesBelow(body, NODES_IN_PLACE) < NODES_IN_PLACE) return [];
    const pieces: ContentPiece[] = [];
    let path: number[] = [];
    let parts: string[] = [];
    let size = 0;
    const flush = () => {
      if (parts.length > 0) pieces.push({ path, html: parts.join('') });
      parts = [];
      size = 0;
    };
    const add = (html: string) => {
      this.#grow(html.length);
      parts.push(html);
      size += html.length;
      if (size >= PIECE_CHARS) flush();
    };
    function* visit(container: TreeElement, at: number[]): Generator<void, void> {
      flush();
      path = at;
      let index = 0;
      for (const child of container.childNodes) {
        if (
          isElement(child) &&
          child.namespaceURI === HTML_NS &&
          SPLIT_ELEMENTS.has(child.tagName) &&
          nodesBelow(child, NODES_IN_PLACE) >= NODES_IN_PLACE
        ) {
          add(emptyCopy(child));
          yield* visit(child, [...at, index]);
          flush();
          path = at;
        } else {
          add(serializeOuter(child));
        }
        if (isElement(child)) index++;
        yield;
      }
    }
    yield* visit(body, []);
    flush();
    body.childNodes = [];
    return pieces;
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
  *#markTargets(body: TreeElement, original: boolean): Generator<void, TreeElement[]> {
    const page = this.#page;
    const texts = original ? null : targetMap(page, page.draft_html);
    const marked: TreeElement[] = [];
    for (const target of page.targets) {
      yield;
      let element: TreeElement | null = body;
      for (const index of target.source_path) element = element && childAt(element, index);
      if (!element || element.tagName !== target.tag || !holdsHtml(element, target.original_html)) {
        throw new Error(TARGET_MISMATCH);
      }
      const text = texts?.get(target.id);
      if (text !== undefined) {
        const nodes = textNodesOfTree(element);
        const runs = replaceTextRuns(nodes.map((node) => node.value), text);
        nodes.forEach((node, index) => {
          node.value = runs[index]!;
        });
        if (runs.length > nodes.length) appendText(element, runs[nodes.length]!);
      }
      setAttr(element, TARGET_ATTRIBUTE, target.id);
      marked.push(element);
    }
    return marked;
  }

  // Remembers the sources the repair gave, for the warning of one that stays unresolved.
  #repairScriptImages(images: TreeElement[], scripts: TreeElement[]): void {
    const slots = images.map((image) => ({
      id: getAttr(image, 'id'),
      hasSource: () => hasAttr(image, 'src') || hasAttr(image, 'srcset'),
      setSource: (src: string) => setAttr(image, 'src', src),
    }));
    const sources = assignScriptImages(scripts.map(textOf), slots);
    this.#scriptSources = new Set(sources.map((source) => source.trim()));
  }

  *#resolveImages(images: TreeElement[]): Generator<void, void> {
    for (const element of images) {
      yield;
      const src = getAttr(element, 'src');
      if (src !== null) {
        const resolved = this.#resolve(src);
        if (resolved === '') {
          this.#unresolved(src);
          removeAttr(element, 'src');
        } else {
          setAttr(element, 'src', resolved);
        }
      }
      const srcset = getAttr(element, 'srcset');
      if (srcset !== null) {
        const candidates: string[] = [];
        for (const candidate of srcsetCandidates(srcset)) {
          const resolved = this.#resolve(candidate.url);
          if (resolved === '') this.#unresolved(candidate.url);
          else candidates.push(`${resolved}${candidate.descriptor ? ` ${candidate.descriptor}` : ''}`);
        }
        if (candidates.length > 0) setAttr(element, 'srcset', candidates.join(', '));
        else removeAttr(element, 'srcset');
      }
    }
  }

  *#rewriteStyles(styles: TreeElement[], structural: boolean): Generator<void, void> {
    const sheets = this.#design?.stylesheets ?? [];
    for (const [position, style] of styles.entries()) {
      const captured = structural ? undefined : sheets.find((sheet) => sheet.url === `${INLINE_STYLE_PREFIX}${position}`);
      setText(style, captured ? captured.css : this.rewriteCss(textOf(style), 'stylesheet'));
      yield;
    }
  }

  // CSS with the capture's unsafe constructs and every @import removed, naming only
  // resolved references; "" when it cannot be rewritten.
  rewriteCss(text: string, context: 'stylesheet' | 'declarationList'): string {
    // Pages repeat their style attributes: each text is rewritten once, and every use
    // still counts the data it embeds.
    const rewritten = this.#rewritten[context];
    const known = rewritten.get(text);
    if (known !== undefined) {
      this.#grow(known.embedded);
      return known.css;
    }
    const before = this.#size;
    const css = this.#rewriteCss(text, context);
    rewritten.set(text, { css, embedded: this.#size - before });
    return css;
  }

  #rewriteCss(text: string, context: 'stylesheet' | 'declarationList'): string {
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

  // Each outermost SVG picture is cleaned in place by the capture's rules for SVG files;
  // one that would not read as an SVG file is left out.
  *#replaceSvgs(svgs: TreeElement[]): Generator<void, void> {
    const outermost = svgs.filter((svg) => !insideSvg(svg));
    for (const svg of outermost) {
      yield;
      const style = getAttr(svg, 'style');
      if (readableSvg(svg)) {
        cleanSvg(svg);
        if (style !== null) setAttr(svg, 'style', this.rewriteCss(style, 'declarationList'));
      } else {
        replaceNode(svg);
        this.#warnings.add(SVG_OMITTED);
      }
    }
  }

  // The style elements that took the place of captured stylesheet links.
  #replaceLinks(links: TreeElement[]): TreeElement[] {
    const sheets = this.#design?.stylesheets ?? [];
    const styles: TreeElement[] = [];
    for (const link of links) {
      const replacement: P5.ChildNode[] = [];
      if (isStylesheetRel(getAttr(link, 'rel'))) {
        const href = getAttr(link, 'href') ?? '';
        const url = safeUrl(href, this.#base);
        const sheet = url === null ? undefined : sheets.find((candidate) => candidate.url === url);
        if (sheet) {
          const media = getAttr(link, 'media');
          const style = newElement('style', media === null ? {} : { media }, sheet.css);
          replacement.push(style);
          styles.push(style);
        } else {
          this.#warnings.add(stylesheetWarning(short(href)));
        }
      }
      replaceNode(link, ...replacement);
    }
    return styles;
  }

  // Content that scripts would reveal on scrolling is shown as revealed.
  #revealScrolled(root: TreeElement, styles: TreeElement[]): void {
    const hidden = new Set<string>();
    const revealed = new Set<string>();
    // Both kinds of rule set an opacity, and a revealed one names `.in-view`.
    const texts = styles.map(textOf).filter((text) => /opacity/i.test(text));
    if (!texts.some((text) => text.includes('in-view'))) return;
    for (const text of texts) {
      let ast: csstree.CssNode;
      try {
        ast = csstree.parse(text, { positions: false, parseValue: false });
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
    const names = new Set([...revealed].filter((name) => hidden.has(`.${name}`)));
    if (names.size === 0) return;
    let changed = false;
    const visit = (element: TreeElement, hiding: boolean): void => {
      const hides = hiding || hidesContent(element);
      // Most elements have no class at all: their class list is not made.
      if (!hides && hasAttr(element, 'class')) {
        const classes = classesOf(element);
        if (!classes.includes('in-view') && classes.some((name) => names.has(name))) {
          addClass(element, 'in-view');
          changed = true;
        }
      }
      for (const child of element.childNodes) if (isElement(child)) visit(child, hides);
    };
    visit(root, false);
    if (changed) this.#warnings.add(REVEAL_SHOWN);
  }

  // Removes the elements a preview never holds and filters the attributes of the rest;
  // gives the style elements left.
  *#removeAndFilter(root: TreeElement): Generator<void, { styles: TreeElement[] }> {
    const styles: TreeElement[] = [];
    let visited = 0;
    const build = this;
    function* visit(element: TreeElement): Generator<void, void> {
      build.#filterAttributes(element);
      if (++visited % ELEMENTS_A_STEP === 0) yield;
      if (element.tagName === 'style') styles.push(element);
      // The child list is copied only when one goes.
      const children = element.childNodes;
      let kept: TreeNode[] | null = null;
      for (let index = 0; index < children.length; index++) {
        const child = children[index]!;
        if (isElement(child)) {
          if (REMOVED_ELEMENTS.has(child.tagName)) {
            child.parentNode = null;
            kept ??= children.slice(0, index);
            continue;
          }
          yield* visit(child);
        }
        kept?.push(child);
      }
      if (kept !== null) element.childNodes = kept;
    }
    yield* visit(root);
    return { styles };
  }

  #filterAttributes(element: TreeElement): void {
    const svg = element.namespaceURI === SVG_NS;
    const tag = element.tagName;
    // Most elements keep every attribute: their list is copied only when one goes.
    const attrs = element.attrs;
    let kept: typeof attrs | null = null;
    for (let index = 0; index < attrs.length; index++) {
      const attr = attrs[index]!;
      if (this.#keepAttribute(attr, svg, tag)) kept?.push(attr);
      else kept ??= attrs.slice(0, index);
    }
    if (kept !== null) element.attrs = kept;
    if (svg) return;
    switch (tag) {
      case 'button':
        setAttr(element, 'type', 'button');
        setAttr(element, 'inert', '');
        break;
      case 'input':
        if ((getAttr(element, 'type') ?? '').toLowerCase() === 'file') setAttr(element, 'type', 'text');
        setAttr(element, 'inert', '');
        break;
      case 'textarea':
      case 'select':
        setAttr(element, 'inert', '');
        break;
    }
  }

  // Whether the attribute stays, rewritten where it has to be.
  #keepAttribute(attr: TreeElement['attrs'][number], svg: boolean, tag: string): boolean {
    const name = qualifiedName(attr).toLowerCase();
    const kept = name.startsWith('aria-') || name.startsWith('data-');
    if (svg) {
      if (!kept && !SVG_ATTRIBUTES.has(name)) return false;
      if (name === 'style') attr.value = this.rewriteCss(attr.value, 'declarationList');
      return true;
    }
    if ((name === 'src' || name === 'srcset') && (tag === 'img' || tag === 'source')) return true;
    if (name === 'href' && tag === 'a') attr.value = '#';
    else if (name === 'style') attr.value = this.rewriteCss(attr.value, 'declarationList');
    else if (!kept && (name.startsWith('on') || !HTML_ATTRIBUTES.has(name))) return false;
    return true;
  }

  // The theme a next-themes script would set before the page rendered.
  #applyTheme(root: TreeElement, scripts: TreeElement[]): void {
    for (const script of scripts) {
      const text = textOf(script);
      if (text.length > MAX_THEME_SCRIPT_CHARS || !text.includes('next-themes:')) continue;
      const args = themeArguments(text);
      if (args) applyTheme(root, args, this.#flags.prefersDark === true);
    }
  }
}

// The page's `html` element with its head and body. A frameset page gets an empty body,
// for the script to go into.
function* documentOf(source: string): Generator<void, { root: TreeElement; head: TreeElement; body: TreeElement }> {
  const root = childElements(yield* parseDocumentSteps(source)).find((node) => node.tagName === 'html' && node.namespaceURI === HTML_NS)!;
  const children = childElements(root);
  const head = children.find((node) => node.tagName === 'head')!;
  let body = children.find((node) => node.tagName === 'body');
  if (!body) {
    body = newElement('body');
    appendChild(root, body);
  }
  return { root, head, body };
}

// The page's base: its `base` element's address when that is safe, else the page's.
function baseOf(elements: TreeElement[], pageUrl: string): string {
  const base = elements.find((element) => element.tagName === 'base' && hasAttr(element, 'href'));
  return (base && safeUrl(getAttr(base, 'href')!, pageUrl)) ?? pageUrl;
}

function attached(element: TreeElement, root: TreeElement): boolean {
  let node: P5.ParentNode | null = element;
  while (node && node !== root) node = isElement(node) ? node.parentNode : null;
  return node === root;
}

function insideSvg(element: TreeElement): boolean {
  for (let node = element.parentNode; node && isElement(node); node = node.parentNode) {
    if (node.tagName === 'svg') return true;
  }
  return false;
}

// Whether the element's inner HTML is `expected`. A page's targets keep the inner HTML the
// web view wrote when the page was captured, so where parse5 writes an element otherwise
// (attribute escaping differs between engines) the web view's own writing decides.
export function holdsHtml(element: TreeElement, expected: string): boolean {
  if (serialize(element) === expected) return true;
  const doc = inertDocument();
  const holder = doc.createElement(element.tagName);
  appendDom(doc, holder, element.childNodes);
  return holder.innerHTML === expected;
}

// Every `div` and `section` of the body outside the excluded elements, marked with its
// section id: "ws-" and its child-index path from the body.
function markSections(body: TreeElement): void {
  const path: number[] = [];
  const visit = (parent: TreeElement): void => {
    let index = 0;
    for (const element of parent.childNodes) {
      if (!isElement(element)) continue;
      if (!NOT_SECTION_HOLDERS.has(element.tagName)) {
        path.push(index);
        if (path.length <= MAX_SECTION_DEPTH && (element.tagName === 'div' || element.tagName === 'section')) {
          setAttr(element, SECTION_ATTRIBUTE, `ws-${path.join('-')}`);
        }
        visit(element);
        path.pop();
      }
      index++;
    }
  };
  visit(body);
}

export function childAt(parent: TreeElement, index: number): TreeElement | null {
  let at = 0;
  for (const child of parent.childNodes) {
    if (!isElement(child)) continue;
    if (at === index) return child;
    at++;
  }
  return null;
}

// Names an XML parser accepts (a prefix is written only with its namespace).
const XML_NAME = /^[A-Za-z_\u00c0-\ufffd][\w.\-\u00b7\u00c0-\ufffd]*$/u;
// Characters an XML document may not hold.
const NOT_XML_TEXT = /[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/u;

// Whether the picture would read back as an SVG file, as the capture's sanitiser parses
// one: XML names only, namespace declarations that keep the SVG and link namespaces, text
// an XML document may hold, within the size of one resource.
function readableSvg(svg: TreeElement): boolean {
  const chars = xmlChars(svg);
  // A character takes at most three bytes of UTF-8 here (a surrogate pair is two characters).
  return chars >= 0 && (chars * 3 <= MAX_RESOURCE_BYTES || utf8Length(serializeOuter(svg)) <= MAX_RESOURCE_BYTES);
}

// About the characters the element takes as XML (its names, values and text, and room
// for the markup around them); -1 when an XML parser would refuse it.
function xmlChars(element: TreeElement): number {
  if (!XML_NAME.test(element.tagName)) return -1;
  let chars = element.tagName.length * 2 + 5;
  for (const attr of element.attrs) {
    if (!XML_NAME.test(attr.name) || (attr.prefix && !attr.namespace) || NOT_XML_TEXT.test(attr.value)) return -1;
    if (attr.namespace === p5html.NS.XMLNS) {
      if (attr.name === 'xmlns' && attr.value !== SVG_NS && attr.value !== element.namespaceURI) return -1;
      if (attr.name === 'xlink' && attr.value !== p5html.NS.XLINK) return -1;
    }
    chars += attr.name.length + attr.value.length + 4;
  }
  for (const child of element.childNodes) {
    if (isElement(child)) {
      const inner = xmlChars(child);
      if (inner < 0) return -1;
      chars += inner;
    } else if (child.nodeName === '#text') {
      const text = (child as P5.TextNode).value;
      if (NOT_XML_TEXT.test(text)) return -1;
      chars += text.length;
    } else if (child.nodeName === '#comment' && /--|<!DOCTYPE|<!ENTITY/i.test((child as P5.CommentNode).data)) {
      return -1;
    }
  }
  return chars;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

// The capture's SVG rules applied in place: only the allowed SVG elements, no unsafe
// attribute, no comments. Lists are copied only where something goes.
function cleanSvg(element: TreeElement): void {
  const attrs = element.attrs;
  let keptAttrs: typeof attrs | null = null;
  for (let index = 0; index < attrs.length; index++) {
    const attr = attrs[index]!;
    const unsafe = unsafeSvgAttribute({
      name: qualifiedName(attr),
      localName: attr.name,
      namespaceURI: attr.namespace || null,
      value: attr.value,
    });
    if (!unsafe) keptAttrs?.push(attr);
    else keptAttrs ??= attrs.slice(0, index);
  }
  if (keptAttrs !== null) element.attrs = keptAttrs;
  const children = element.childNodes;
  let kept: TreeNode[] | null = null;
  for (let index = 0; index < children.length; index++) {
    const child = children[index]!;
    if (child.nodeName === '#text') {
      kept?.push(child);
    } else if (isElement(child) && isAllowedSvgElement(child.namespaceURI, child.tagName)) {
      cleanSvg(child);
      kept?.push(child);
    } else {
      child.parentNode = null;
      kept ??= children.slice(0, index);
    }
  }
  if (kept !== null) element.childNodes = kept;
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

function applyTheme(root: TreeElement, args: ThemeArguments, prefersDark: boolean): void {
  let theme = args.theme;
  if (theme === 'system' && args.system) theme = prefersDark ? 'dark' : 'light';
  if ((theme !== 'light' && theme !== 'dark') || !args.themes.includes(theme)) return;
  const valueOf = (name: string) => (typeof args.values?.[name] === 'string' ? (args.values[name] as string) : name);
  const value = valueOf(theme);
  if (!THEME_VALUE.test(value)) return;
  if (args.attribute === 'class') {
    const classes = classesOf(root);
    if (!args.themes.some((name) => classes.includes(valueOf(name)))) addClass(root, value);
  } else if (!hasAttr(root, args.attribute)) {
    setAttr(root, args.attribute, value);
  }
}

// JSON that cannot end the script element it sits in.
const scriptJson = (value: unknown) =>
  JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
