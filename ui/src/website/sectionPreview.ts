// The section preview of a section frame, host side: the page built read-only with the
// bound section replaced by the frame's version (or the original) and marked, and a
// measuring script that reports where the section lies; the checks of the script's
// messages; the crop, scale and wheel sharing between the host and the frame; and the
// cache of built documents.
import { parseFragment, serializeOuter } from 'parse5';
import type { WebsitePage, WebsiteSectionFrame } from '../backend/types';
import { isElement } from '../editor/inertHtml';
import { errorMessage } from '../lib/errors';
import { embedGeneratedImages } from './capture';
import { buildPreview, childAt, type PreviewIdentity } from './preview/build';
import { classesOf, getAttr, replaceNode, setAttr, type TreeElement } from './preview/tree';
import { alreadyApplied, sectionIdOf, sectionOfFrameText, sectionPath, structuralDocument, validateSection } from './sections';

export const PREVIEW_ATTRIBUTE = 'data-quillo-section-preview';
export const MAX_CACHE_ENTRIES = 6;
export const MAX_CACHE_BYTES = 256 * 1024 * 1024;
export const MAX_MESSAGE_NUMBER = 100_000;
export const LINE_PIXELS = 16;
export const LOAD_TIMEOUT_MS = 8000;
export const DEFAULT_DEVICE_WIDTH = 1440;
export const DEFAULT_VIEWPORT_HEIGHT = 900;

export const EARLIER_IMPORT = 'This section belongs to an earlier page import. Select it again to preview changes.';
export const LOCATION_INVALID = 'The saved section location is invalid. Select the section again.';
export const LOCATION_CHANGED = 'The section location changed. Select the section again to preview it in context.';
export const NO_SECTION_YET = 'The frame does not contain a section preview yet.';
export const INCOMPLETE_DOCUMENT = 'The section preview did not produce a complete document.';
export const TOKEN_INVALID = 'The section preview token is invalid.';
export const PREPARING = 'Preparing preview…';
export const APPLIED_NOTE = 'Applied to the page.';
export const STALE_NOTE =
  'The page has changed. This preview uses its current layout; select the section again before replacing it.';
export const HIDDEN_SECTION =
  'This section is hidden or has no visible layout at this viewport. Select a visible parent section.';
export const NOT_FINISHED = 'The section preview did not finish loading. Try again, or select a smaller visible section.';
export const SCROLL_NOTE = 'Scroll the preview to see the rest of this section.';
export const showingOriginal = (reason: string) => `Showing original. ${reason}`;

export type PreviewChoice = 'original' | 'updated';

export interface SectionPreviewInput {
  page: WebsitePage;
  frame: WebsiteSectionFrame;
  // The frame document's text.
  text: string;
  choice: PreviewChoice;
  prefersDark: boolean;
}

export interface SectionPreviewResult {
  html: string;
  // "Showing original. …" when the frame's version could not be shown.
  note: string | null;
  stale: boolean;
  applied: boolean;
}

// The compiled measuring script, run as it is; it reads the identity from the JSON
// script element placed just before it.
export type MeasuringScript = string;

const TOKEN = /^[A-Za-z0-9]{1,128}$/;

export function checkToken(token: string): void {
  if (typeof token !== 'string' || !TOKEN.test(token)) throw new Error(TOKEN_INVALID);
}

// ---- Building ----

// The section HTML the preview shows, and why the frame's own could not be shown.
function shownSection(input: SectionPreviewInput): { html: string; note: string | null } {
  if (input.choice === 'original') return { html: input.frame.source_html, note: null };
  try {
    return { html: sectionOfFrameText(input.text), note: null };
  } catch (error) {
    return { html: input.frame.source_html, note: showingOriginal(errorMessage(error)) };
  }
}

// The same element as the one sent: its name, and its id or else its class.
function sameElement(element: TreeElement, sent: TreeElement): boolean {
  if (element.tagName !== sent.tagName) return false;
  const id = getAttr(sent, 'id');
  if (id !== null) return getAttr(element, 'id') === id;
  return classesOf(element).join(' ') === classesOf(sent).join(' ');
}

function rootOf(html: string): TreeElement | null {
  const roots = parseFragment(html).childNodes.filter(isElement);
  const root = roots[0];
  return roots.length === 1 && root && (root.tagName === 'div' || root.tagName === 'section') ? root : null;
}

// The page's structural document with the section replaced and marked with the token.
function replacedPage(page: WebsitePage, frame: WebsiteSectionFrame, html: string, token: string): WebsitePage {
  if (frame.page_id !== page.id || frame.source_hash !== page.source_hash) throw new Error(EARLIER_IMPORT);
  const path = Array.isArray(frame.source_path) ? sectionPath(sectionIdOf(frame.source_path)) : null;
  if (!path) throw new Error(LOCATION_INVALID);
  const { root, body } = structuralDocument(page);
  let element: TreeElement | null = body;
  for (const index of path) element = element && childAt(element, index);
  const sent = rootOf(frame.source_html);
  if (!element || !sent || !sameElement(element, sent)) throw new Error(LOCATION_CHANGED);
  const shown = rootOf(html);
  if (!shown) throw new Error(NO_SECTION_YET);
  setAttr(shown, PREVIEW_ATTRIBUTE, token);
  replaceNode(element, shown);
  // Read-only: the targets' texts are already in the markup.
  return {
    ...page,
    draft_source_html: `<!doctype html>\n${serializeOuter(root)}`,
    targets: [],
    draft_html: '',
  };
}

// The preview document: the page built read-only, without its own scripts, and the
// measuring script before the end of the body.
export async function buildSectionPreview(
  input: SectionPreviewInput,
  identity: PreviewIdentity,
  script: MeasuringScript,
  readAsset: (path: string) => Promise<Uint8Array>,
): Promise<SectionPreviewResult> {
  checkToken(identity.token);
  const { page, frame } = input;
  let shown = shownSection(input);
  let candidate: WebsitePage;
  try {
    candidate = replacedPage(page, frame, shown.html, identity.token);
    if (input.choice === 'updated' && shown.note === null) {
      candidate = await embedGeneratedImages(candidate, shown.html, readAsset);
    }
  } catch (error) {
    if (input.choice === 'original' || shown.note !== null) throw error;
    shown = { html: frame.source_html, note: showingOriginal(errorMessage(error)) };
    candidate = replacedPage(page, frame, shown.html, identity.token);
  }
  const built = buildPreview(candidate, identity, { readOnly: true, prefersDark: input.prefersDark }).html;
  const end = built.lastIndexOf('</body>');
  if (end < 0) throw new Error(INCOMPLETE_DOCUMENT);
  const config = JSON.stringify({ token: identity.token, page: identity.page, revision: identity.revision })
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
  const tag =
    `<script type="application/json">${config}</script>` +
    `<script nonce="${identity.token}">${script.replace(/<\/script/gi, '<\\/script')}</script>`;
  let applied = false;
  try {
    applied = alreadyApplied(page, frame, validateSection(shown.html));
  } catch {
    applied = false;
  }
  return {
    html: built.slice(0, end) + tag + built.slice(end),
    note: shown.note,
    stale: frame.base_revision !== page.draft_revision,
    applied,
  };
}

// ---- The cache ----

type KeyPart = string | number | boolean | null;

// Everything a built document depends on.
export function previewKey(input: SectionPreviewInput, identity: PreviewIdentity): KeyPart[] {
  const { page, frame } = input;
  const design = page.design;
  return [
    page.id,
    page.url,
    page.source_hash,
    page.draft_revision,
    page.original_html,
    page.draft_source_html ?? null,
    page.draft_html,
    JSON.stringify(page.targets),
    JSON.stringify(frame),
    input.choice,
    // What the shown section is read from.
    input.choice === 'updated' ? input.text : null,
    identity.page,
    identity.revision,
    input.prefersDark,
    design?.version ?? null,
    design?.captured_at ?? null,
    design?.assets.length ?? null,
    design?.stylesheets.length ?? null,
    design?.warnings.length ?? null,
    design ? JSON.stringify(design.stylesheets) : null,
    design ? JSON.stringify(design.assets) : null,
    design ? JSON.stringify(design.warnings) : null,
  ];
}

const keySize = (key: readonly KeyPart[]) =>
  key.reduce<number>((sum, part) => sum + (typeof part === 'string' ? part.length : 8), 0);

interface CacheEntry<T> {
  key: string;
  token: string;
  value: T;
  html: string;
  size: number;
}

// The last built documents, at most 6 and 256 MiB (an entry counts twice its HTML and its
// key's texts, 8 for each other value); a hit moves to the end and comes back carrying the
// current token in place of the one it was built with.
export class PreviewCache<T extends { html: string }> {
  readonly #entries: CacheEntry<T>[] = [];
  readonly maxEntries: number;
  readonly maxBytes: number;

  constructor(maxEntries = MAX_CACHE_ENTRIES, maxBytes = MAX_CACHE_BYTES) {
    this.maxEntries = maxEntries;
    this.maxBytes = maxBytes;
  }

  get size(): number {
    return this.#entries.length;
  }

  get(key: readonly KeyPart[], token: string): T | null {
    checkToken(token);
    const text = JSON.stringify(key);
    const at = this.#entries.findIndex((entry) => entry.key === text);
    if (at < 0) return null;
    const [entry] = this.#entries.splice(at, 1);
    this.#entries.push(entry!);
    if (entry!.token === token) return entry!.value;
    const html = entry!.html.split(entry!.token).join(token);
    entry!.html = html;
    entry!.token = token;
    entry!.value = { ...entry!.value, html };
    return entry!.value;
  }

  set(key: readonly KeyPart[], token: string, value: T): void {
    checkToken(token);
    const text = JSON.stringify(key);
    const at = this.#entries.findIndex((entry) => entry.key === text);
    if (at >= 0) this.#entries.splice(at, 1);
    this.#entries.push({ key: text, token, value, html: value.html, size: 2 * value.html.length + keySize(key) });
    let total = this.#entries.reduce((sum, entry) => sum + entry.size, 0);
    while (this.#entries.length > 0 && (this.#entries.length > this.maxEntries || total > this.maxBytes)) {
      total -= this.#entries.shift()!.size;
    }
  }
}

// ---- Messages ----

export type PreviewMessage =
  | { kind: 'section-preview-layout'; x: number; y: number; width: number; height: number; fullHeight: number }
  | { kind: 'section-preview-wheel'; deltaX: number; deltaY: number; deltaMode: 0 | 1 | 2 }
  | { kind: 'section-preview-error' }
  | { kind: 'section-preview-activate' };

const inRange = (value: unknown, least = 0): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= least && value <= MAX_MESSAGE_NUMBER;
const delta = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && Math.abs(value) <= MAX_MESSAGE_NUMBER;

// The message when it is one the preview sends, stamped with the current identity, with
// exactly its keys and numbers in range; else null.
export function acceptMessage(data: unknown, identity: PreviewIdentity): PreviewMessage | null {
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return null;
  const message = data as Record<string, unknown>;
  if (message.token !== identity.token || message.page !== identity.page || message.revision !== identity.revision) {
    return null;
  }
  const keys = Object.keys(message).length;
  switch (message.kind) {
    case 'section-preview-layout': {
      const { x, y, width, height, fullHeight } = message;
      if (keys !== 9 || !inRange(x) || !inRange(y) || !inRange(width, 1) || !inRange(height, 1) || !inRange(fullHeight)) {
        return null;
      }
      return { kind: message.kind, x, y, width, height, fullHeight };
    }
    case 'section-preview-wheel': {
      const { deltaX, deltaY, deltaMode } = message;
      if (keys !== 7 || !delta(deltaX) || !delta(deltaY) || (deltaMode !== 0 && deltaMode !== 1 && deltaMode !== 2)) {
        return null;
      }
      return { kind: message.kind, deltaX, deltaY, deltaMode };
    }
    case 'section-preview-error':
    case 'section-preview-activate':
      return keys === 4 ? { kind: message.kind } : null;
    default:
      return null;
  }
}

export const scrollMessage = (identity: PreviewIdentity, deltaY: number) => ({
  ...identity,
  kind: 'section-preview-scroll' as const,
  deltaY,
});

// ---- Crop, scale and wheel ----

// The smallest scale the section is drawn at: a page's text (16 to 18 px) stays about
// 10 px high. A section wider than the pane shows at this scale, and the stage scrolls
// sideways to the rest of it.
export const READABLE_SCALE = 0.6;

export const previewScale = (paneWidth: number, sectionWidth: number) =>
  Math.min(1, Math.max(READABLE_SCALE, Math.max(0, paneWidth) / sectionWidth));

// A wheel's delta in pixels: lines of 16 px, or pages of the stage's own size.
export const wheelPixels = (delta: number, deltaMode: 0 | 1 | 2, page: number) =>
  delta * (deltaMode === 1 ? LINE_PIXELS : deltaMode === 2 ? page : 1);

export interface WheelStage {
  scrollTop: number;
  // The most the stage scrolls to.
  maxScrollTop: number;
  height: number;
}

// How a wheel turn is shared: the stage takes what it can, and what is left goes to the
// frame (in its own pixels) when the section is taller than shown.
export function shareWheel(
  deltaY: number,
  deltaMode: 0 | 1 | 2,
  stage: WheelStage,
  scale: number,
  taller: boolean,
): { stage: number; frame: number } {
  const pixels = wheelPixels(deltaY, deltaMode, stage.height);
  const target = Math.min(stage.maxScrollTop, Math.max(0, stage.scrollTop + pixels));
  const absorbed = target - stage.scrollTop;
  const rest = pixels - absorbed;
  const frame = taller && rest !== 0 && scale > 0 ? Math.max(-MAX_MESSAGE_NUMBER, Math.min(MAX_MESSAGE_NUMBER, rest / scale)) : 0;
  return { stage: absorbed, frame };
}

// More of the section below than the preview shows.
export const tallerThanShown = (layout: { height: number; fullHeight: number }) => layout.fullHeight > layout.height + 2;
