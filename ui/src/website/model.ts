// The website page model: which parts of a captured page are editable text (its
// targets), the draft that holds only that text, edits of it that keep the page's inline
// formatting, the revision of the draft with the agent's suggestions rebased onto it, and
// the recent states kept for undo. Everything here is pure; page HTML is parsed with
// parse5 into a detached document, so nothing of it runs or loads.
import { html as parse5Html, parseFragment, type DefaultTreeAdapterTypes as P5 } from 'parse5';
import type { WebsiteFetch, WebsitePage, WebsiteSuggestion, WebsiteTarget } from '../backend/types';
import { appendDom, drain, inertBodyInSlices, inertDocument, isElement, parsePage, stepsInSlices, textOf } from '../editor/inertHtml';
import { sha256Hex } from '../lib/crypto';
import { recordSince } from '../lib/timings';

export const TARGET_TAGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'li']);
export const INLINE_TAGS = new Set(['a', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'small', 'mark', 'code', 'sub', 'sup']);
export const EXCLUDED_TAGS = new Set([
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form',
  'input', 'button', 'textarea', 'select', 'template', 'noscript', 'svg', 'math', 'audio', 'video', 'source',
  'track', 'canvas', 'portal',
]); // prettier-ignore
const DRAFT_TAGS = new Set(['h1', 'h2', 'h3', 'h4', 'p']);

export const MAX_TARGETS = 500;
export const MAX_TARGET_CHARS = 20_000;
export const MAX_TARGETS_CHARS = 250_000;
export const MAX_DRAFT_CHARS = 2_000_000;
export const MAX_SOURCE_BYTES = 10 * 1024 * 1024;
// The word diff gives up (no hunks) above this many cells.
export const MAX_DIFF_CELLS = 500_000;
export const TARGET_ATTRIBUTE = 'data-website-target';

export const INVALID_PAGE_ID = 'Invalid website page ID.';
export const SOURCE_TOO_BIG = 'Website source exceeds 10 MiB.';
export const DRAFT_TOO_BIG = 'Website draft exceeds the supported size.';
export const MAPPING_UNKNOWN = 'Website target mapping is unknown or duplicated. Undo the structural edit.';
export const NESTED_TARGETS = 'Nested website targets are unsupported.';
export const UNSUPPORTED_CONTENT =
  'Images, line breaks and structural content inside website text targets are unsupported. Undo the insertion to preserve the mapped text.';
export const MAPPING_MISSING = 'Website target mapping is missing. Undo the structural edit.';
export const NEW_BLOCKS = 'New or unsupported blocks cannot be mapped to this source page.';
export const CROSSES_BOUNDARIES =
  'This edit crosses link or emphasis boundaries. Edit one formatted text run at a time to preserve the design.';
export const SINGLE_TEXT_BLOCK = 'Use a single text block of at most 20,000 characters.';
export const TARGET_GONE = 'This text target is no longer available.';
export const SUGGESTION_STALE = 'This website suggestion is stale or does not match the page. Run analysis again.';
export const SUGGESTION_TOO_BIG = 'Suggestion text exceeds the supported size.';
export const UNDO_UNAVAILABLE = 'This change can no longer be undone because the page text has changed.';
export const PAGE_WARNINGS = [
  'Mapped heading, paragraph and list text can be edited in context. Select a section in Canvas to change its structure.',
  'Imported scripts and interactive applications do not run. Missing resources are reported in Design.',
];

// Target id → its current text.
export type TargetMap = ReadonlyMap<string, string>;

const PAGE_ID = /^[A-Za-z0-9-]{1,80}$/;

const tagOf = (element: Element) => element.localName;
const isHtmlElement = (element: Element) => element.namespaceURI === parse5Html.NS.HTML;

// ---- Pages and targets ----

// The record of a freshly captured page.
export async function newPageRecord(fetched: WebsiteFetch, id: string): Promise<WebsitePage> {
  if (!PAGE_ID.test(id)) throw new Error(INVALID_PAGE_ID);
  const bytes = new TextEncoder().encode(fetched.html);
  if (bytes.length > MAX_SOURCE_BYTES) throw new Error(SOURCE_TOO_BIG);
  const source_hash = await sha256Hex(bytes);
  let start = performance.now();
  const { title, body } = await inertBodyInSlices(fetched.html);
  recordSince('import: parse', start);
  start = performance.now();
  const targets = await stepsInSlices(targetSteps(body));
  recordSince('import: targets', start);
  start = performance.now();
  const draft_html = draftHtml(targets, new Map(targets.map((target) => [target.id, target.original_text])));
  recordSince('import: draft', start);
  return {
    schema_version: 1,
    id,
    url: fetched.url,
    title: title !== null && title.trim() !== '' ? title : fetched.url,
    doc_id: `.quillo/websites/${id}.html`,
    original_html: fetched.html,
    source_hash,
    draft_html,
    draft_revision: 0,
    targets,
    suggestions: [],
    frames: {},
    warnings: [...PAGE_WARNINGS],
    created_at: fetched.fetched_at,
    updated_at: fetched.fetched_at,
  };
}

// Only inline elements (and, when finding targets, line breaks) below the element.
function holdsOnlyInline(element: Element, allowBreaks: boolean): boolean {
  for (const inner of element.querySelectorAll('*')) {
    const tag = tagOf(inner);
    if (!isHtmlElement(inner) || !(INLINE_TAGS.has(tag) || (allowBreaks && tag === 'br'))) return false;
  }
  return true;
}

// The text targets of a page's body (as inertBody builds it), in document order, with
// their element paths from the body.
export function targetsOf(body: Element): WebsiteTarget[] {
  return drain(targetSteps(body));
}

// The targets' walk elements at a time, yielding between them.
const ELEMENTS_A_STEP = 128;

function* targetSteps(body: Element): Generator<void, WebsiteTarget[]> {
  const targets: WebsiteTarget[] = [];
  let budget = MAX_TARGETS_CHARS;
  const path: number[] = [];
  let visited = 0;
  function* visit(parent: Element): Generator<void, void> {
    const children = parent.children;
    for (let index = 0; index < children.length && targets.length < MAX_TARGETS; index++) {
      if (++visited % ELEMENTS_A_STEP === 0) yield;
      const element = children[index]!;
      const tag = tagOf(element);
      if (EXCLUDED_TAGS.has(tag)) continue;
      path.push(index);
      if (isHtmlElement(element) && TARGET_TAGS.has(tag) && holdsOnlyInline(element, true)) {
        const text = element.textContent ?? '';
        if (text.trim() !== '' && text.length <= MAX_TARGET_CHARS && text.length <= budget) {
          budget -= text.length;
          targets.push({
            id: `wt-${path.join('-')}`,
            tag,
            source_path: [...path],
            original_text: text,
            original_html: element.innerHTML,
          });
        }
      } else {
        yield* visit(element);
      }
      path.pop();
    }
  }
  yield* visit(body);
  return targets;
}

const escapeText = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function draftTag(tag: string): string {
  if (tag === 'h5' || tag === 'h6') return 'h4';
  return DRAFT_TAGS.has(tag) ? tag : 'p';
}

// The draft: one element per target, in target order, holding the target's text.
export function draftHtml(targets: readonly WebsiteTarget[], map: TargetMap): string {
  return targets
    .map((target) => {
      const tag = draftTag(target.tag);
      const text = map.get(target.id) ?? target.original_text;
      return `<${tag} ${TARGET_ATTRIBUTE}="${escapeText(target.id)}">${escapeText(text)}</${tag}>`;
    })
    .join('\n');
}

// The maps of drafts already read, by the page's targets (every copy of a page record
// shares its targets), the latest few drafts of each: a page's own draft, the draft the
// text editor wrote for it and the drafts an edit made of it are parsed once, whichever
// copy of the record reads them.
const MAPS_KEPT = 4;
const mapsOfTargets = new WeakMap<readonly WebsiteTarget[], Map<string, TargetMap>>();

function keptMap(page: WebsitePage, html: string): TargetMap | undefined {
  const maps = mapsOfTargets.get(page.targets);
  const map = maps?.get(html);
  if (map) {
    maps!.delete(html);
    maps!.set(html, map);
  }
  return map;
}

function keepMap(page: WebsitePage, html: string, map: TargetMap): void {
  let maps = mapsOfTargets.get(page.targets);
  if (!maps) mapsOfTargets.set(page.targets, (maps = new Map()));
  maps.delete(html);
  maps.set(html, map);
  if (maps.size > MAPS_KEPT) maps.delete(maps.keys().next().value!);
}

// The text of every target in a draft of the page. Refuses a draft whose targets are not
// exactly the page's, once each, as plain formatted text, with nothing else beside them.
export function targetMap(page: WebsitePage, html: string): TargetMap {
  const known = keptMap(page, html);
  if (known) return known;
  const map = canonicalTargetMap(page, html) ?? writtenTargetMap(page, html) ?? readTargetMap(page, html);
  keepMap(page, html, map);
  return map;
}

// One element of a draft exactly as draftHtml writes it, followed by its line feed.
export const DRAFT_ELEMENT = /<(h[1-4]|p) data-website-target="([^"<]*)">([^<]*)<\/\1>(?:\n|$)/y;
const ENTITIES: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"' };
const unescapeText = (text: string) => text.replace(/&(?:amp|lt|gt|quot);/g, (entity) => ENTITIES[entity]!);

// The map of a draft that is exactly what draftHtml writes for the page's targets (as
// the design view's drafts are), read without parsing; null for any other draft. Such a
// draft parses to the same targets and texts: its only character references are the
// four draftHtml writes, and it holds no carriage return or NUL that the parser changes.
function canonicalTargetMap(page: WebsitePage, html: string): TargetMap | null {
  if (html.length > MAX_DRAFT_CHARS || /[\0\r]/.test(html)) return null;
  const map = new Map<string, string>();
  DRAFT_ELEMENT.lastIndex = 0;
  while (DRAFT_ELEMENT.lastIndex < html.length) {
    const match = DRAFT_ELEMENT.exec(html);
    if (!match) return null;
    map.set(unescapeText(match[2]!), unescapeText(match[3]!));
  }
  return map.size === page.targets.length && draftHtml(page.targets, map) === html ? map : null;
}

// What the text editor writes around a draft's blocks, and one block of it: a target's
// element holding only its text, escaped as the writer escapes it (sticky, as
// DRAFT_ELEMENT: each use sets lastIndex first).
const WRITTEN_HEAD = /^<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n(?:<title>[^<]*<\/title>\n)?<\/head>\n<body>\n/;
const WRITTEN_TAIL = '\n</body>\n</html>\n';
export const WRITTEN_BLOCK = /<(h[1-4]|p) data-website-target="([^"&<]*)">([^<]*)<\/\1>/y;
// A character reference in a block's text that the writer does not write.
const UNWRITTEN_REFERENCE = /&(?!(?:amp|lt|gt|nbsp);)/;
const WRITTEN_ENTITIES: Record<string, string> = { ...ENTITIES, '&nbsp;': '\u00a0' };
const unescapeWritten = (text: string) => text.replace(/&(?:amp|lt|gt|nbsp);/g, (entity) => WRITTEN_ENTITIES[entity]!);

// The map of a draft as the text editor writes it for the page's targets (the session's
// text after every design edit), read without parsing; null for any other draft. The
// writer's only character references are the ones read here, and the parser reads the
// same elements and texts from it.
function writtenTargetMap(page: WebsitePage, html: string): TargetMap | null {
  if (html.length > MAX_DRAFT_CHARS || /[\0\r]/.test(html) || !html.endsWith(WRITTEN_TAIL)) return null;
  const head = WRITTEN_HEAD.exec(html);
  if (!head) return null;
  const end = html.length - WRITTEN_TAIL.length;
  const ids = new Set(page.targets.map((target) => target.id));
  const map = new Map<string, string>();
  WRITTEN_BLOCK.lastIndex = head[0].length;
  while (WRITTEN_BLOCK.lastIndex < end) {
    const match = WRITTEN_BLOCK.exec(html);
    if (!match) return null;
    const id = match[2]!;
    if (!ids.has(id) || map.has(id) || UNWRITTEN_REFERENCE.test(match[3]!)) return null;
    map.set(id, unescapeWritten(match[3]!));
  }
  return WRITTEN_BLOCK.lastIndex === end && map.size === ids.size ? map : null;
}

// Read on parse5's tree itself: the same elements and text the detached document would
// hold (template contents left out), without building it, as this runs at every checkpoint.
function readTargetMap(page: WebsitePage, html: string): TargetMap {
  if (html.length > MAX_DRAFT_CHARS) throw new Error(DRAFT_TOO_BIG);
  const { body } = parsePage(html);
  const ids = new Set(page.targets.map((target) => target.id));
  const map = new Map<string, string>();
  // Something beside the targets: text, or an element that would need mapping.
  let extra = false;
  const visit = (parent: P5.ParentNode): void => {
    for (const node of parent.childNodes) {
      if (!isElement(node)) {
        if (node.nodeName === '#text' && /\S/.test((node as P5.TextNode).value)) extra = true;
        continue;
      }
      const id = targetIdOf(node);
      if (id === null) {
        if (BLOCKS_OUTSIDE.has(node.tagName)) extra = true;
        visit(node);
        continue;
      }
      if (!ids.has(id) || map.has(id)) throw new Error(MAPPING_UNKNOWN);
      if (holdsTarget(node)) throw new Error(NESTED_TARGETS);
      if (!isHtml(node) || !DRAFT_TAGS.has(node.tagName) || !holdsOnlyInlineP5(node)) {
        throw new Error(UNSUPPORTED_CONTENT);
      }
      map.set(id, textOf(node));
    }
  };
  visit(body);
  if (map.size < ids.size) throw new Error(MAPPING_MISSING);
  if (extra) throw new Error(NEW_BLOCKS);
  return map;
}

const BLOCKS_OUTSIDE = new Set(['img', 'script', 'iframe', 'form']);
const isHtml = (element: P5.Element) => element.namespaceURI === parse5Html.NS.HTML;

function targetIdOf(element: P5.Element): string | null {
  for (const attr of element.attrs) if (attr.name === TARGET_ATTRIBUTE && !attr.namespace) return attr.value;
  return null;
}

function holdsTarget(element: P5.Element): boolean {
  return element.childNodes.some((node) => isElement(node) && (targetIdOf(node) !== null || holdsTarget(node)));
}

function holdsOnlyInlineP5(element: P5.Element): boolean {
  return element.childNodes.every(
    (node) => !isElement(node) || (isHtml(node) && INLINE_TAGS.has(node.tagName) && holdsOnlyInlineP5(node)),
  );
}

// ---- Applying drafts ----

// The page with the given draft; the page itself when no target's text changed.
export function applyDraft(page: WebsitePage, html: string, now = Date.now()): WebsitePage {
  const before = targetMap(page, page.draft_html);
  const after = targetMap(page, html);
  if (page.targets.every((target) => before.get(target.id) === after.get(target.id))) return page;
  for (const target of page.targets) {
    const text = after.get(target.id)!;
    if (text !== target.original_text) replaceTextKeepingFormatting(formattedElement(target), text);
  }
  return withDraft(page, after, now);
}

function withDraft(page: WebsitePage, map: TargetMap, now: number): WebsitePage {
  const draft_revision = page.draft_revision + 1;
  const next: WebsitePage = {
    ...page,
    draft_html: draftHtml(page.targets, map),
    draft_revision,
    updated_at: now,
    suggestions: rebaseSuggestions(page, targetMap(page, page.draft_html), map, draft_revision),
  };
  keepMap(next, next.draft_html, map);
  return next;
}

// The target's original inner HTML in a paragraph of the detached document.
function formattedElement(target: WebsiteTarget): Element {
  const doc = inertDocument();
  const holder = doc.createElement('div');
  appendDom(doc, holder, parseFragment(`<p>${target.original_html}</p>`).childNodes);
  return holder.firstElementChild ?? holder;
}

// The page with one target's text changed.
export function editTarget(page: WebsitePage, id: string, text: string, now = Date.now()): WebsitePage {
  if (typeof text !== 'string' || text.length > MAX_TARGET_CHARS || /[\r\n]/.test(text)) {
    throw new Error(SINGLE_TEXT_BLOCK);
  }
  return withTarget(page, id, text, now, TARGET_GONE);
}

function withTarget(page: WebsitePage, id: string, text: string, now: number, gone: string): WebsitePage {
  const map = targetMap(page, page.draft_html);
  if (!map.has(id)) throw new Error(gone);
  return applyDraft(page, draftHtml(page.targets, new Map(map).set(id, text)), now);
}

// The next revision of the same draft (a change of structure, suggestions or metadata).
export function bumpRevision(page: WebsitePage, now = Date.now()): WebsitePage {
  const map = targetMap(page, page.draft_html);
  const draft_revision = page.draft_revision + 1;
  return { ...page, draft_revision, updated_at: now, suggestions: rebaseSuggestions(page, map, map, draft_revision) };
}

// ---- Suggestions ----

// The suggestions carried over to a new revision of the draft: a pending one stays
// pending while its target still reads its old text; an accepted one stays accepted
// while its target reads its new text, and is pending again once it reads the old text.
export function rebaseSuggestions(
  page: WebsitePage,
  before: TargetMap,
  after: TargetMap,
  revision: number,
): WebsiteSuggestion[] {
  return page.suggestions.map((suggestion) => {
    const { status, target_id, old_text, new_text } = suggestion;
    if (status === 'stale' || status === 'rejected') return suggestion;
    const samePage = suggestion.page_id === page.id && suggestion.source_hash === page.source_hash;
    const current = samePage && suggestion.base_revision === page.draft_revision;
    const stale = { ...suggestion, status: 'stale' };
    if (status === 'pending') {
      return current && before.get(target_id) === old_text && after.get(target_id) === old_text
        ? { ...suggestion, base_revision: revision }
        : stale;
    }
    if (status !== 'accepted' || !samePage || before.get(target_id) !== new_text) return stale;
    if (after.get(target_id) === new_text) return current ? { ...suggestion, base_revision: revision } : suggestion;
    if (after.get(target_id) === old_text && current) return { ...suggestion, status: 'pending', base_revision: revision };
    return stale;
  });
}

const ofPage = (page: WebsitePage, suggestion: WebsiteSuggestion) =>
  suggestion.page_id === page.id && suggestion.source_hash === page.source_hash;

export function acceptSuggestion(page: WebsitePage, suggestion: WebsiteSuggestion, now = Date.now()): WebsitePage {
  const current = targetMap(page, page.draft_html).get(suggestion.target_id);
  if (
    suggestion.status !== 'pending' ||
    !ofPage(page, suggestion) ||
    suggestion.base_revision !== page.draft_revision ||
    current !== suggestion.old_text
  ) {
    throw new Error(SUGGESTION_STALE);
  }
  if (suggestion.new_text.length > MAX_TARGET_CHARS) throw new Error(SUGGESTION_TOO_BIG);
  const next = withTarget(page, suggestion.target_id, suggestion.new_text, now, SUGGESTION_STALE);
  const accepted = { ...suggestion, status: 'accepted', base_revision: next.draft_revision };
  const listed = next.suggestions.some((kept) => kept.id === suggestion.id);
  const suggestions = listed
    ? next.suggestions.map((kept) => (kept.id === suggestion.id ? accepted : kept))
    : [...next.suggestions, accepted];
  return keepMapOf(next, { ...next, suggestions });
}

export function undoSuggestion(page: WebsitePage, suggestion: WebsiteSuggestion, now = Date.now()): WebsitePage {
  const current = targetMap(page, page.draft_html).get(suggestion.target_id);
  if (suggestion.status !== 'accepted' || !ofPage(page, suggestion) || current !== suggestion.new_text) {
    throw new Error(UNDO_UNAVAILABLE);
  }
  return withTarget(page, suggestion.target_id, suggestion.old_text, now, UNDO_UNAVAILABLE);
}

// A copy of a page with the same draft shares its map.
function keepMapOf(from: WebsitePage, to: WebsitePage): WebsitePage {
  const map = to.draft_html === from.draft_html ? keptMap(from, from.draft_html) : undefined;
  if (map) keepMap(to, to.draft_html, map);
  return to;
}

// ---- Keeping formatting ----

function textNodesOf(element: Node): Text[] {
  const nodes: Text[] = [];
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) nodes.push(child as Text);
      else if (child.nodeType === Node.ELEMENT_NODE) walk(child);
    }
  };
  walk(element);
  return nodes;
}

// Replaces the element's text with the new text, changing only the text nodes the change
// falls in, so links and emphasis stay where they are. A change across formatted runs is
// split into word changes, each of which must stay inside one run; otherwise it is refused
// and the element is left as it was.
export function replaceTextKeepingFormatting(element: Element, text: string): void {
  const nodes = textNodesOf(element);
  const runs = replaceTextRuns(nodes.map((node) => node.data), text);
  nodes.forEach((node, index) => {
    if (node.data !== runs[index]) node.data = runs[index]!;
  });
  if (runs.length > nodes.length) element.appendChild(element.ownerDocument.createTextNode(runs[nodes.length]!));
}

// The same on an element's text runs (its text nodes in order, whatever tree holds them):
// the runs with the change applied, and one more run holding the whole text when there
// were none to take it. Throws CROSSES_BOUNDARIES; the given runs are never changed.
export function replaceTextRuns(runs: readonly string[], text: string): string[] {
  const old = runs.join('');
  if (old === text) return [...runs];
  let start = 0;
  const shorter = Math.min(old.length, text.length);
  while (start < shorter && old.charCodeAt(start) === text.charCodeAt(start)) start++;
  let tail = 0;
  while (tail < shorter - start && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail)) {
    tail++;
  }
  const oldEnd = old.length - tail;
  const middle = text.slice(start, text.length - tail);

  let touched = 0;
  let offset = 0;
  for (const run of runs) {
    const end = offset + run.length;
    if (offset < oldEnd && end > start) touched++;
    offset = end;
  }
  if (touched > 1) {
    const hunks = wordHunks(old, text);
    if (hunks.length < 2) throw new Error(CROSSES_BOUNDARIES);
    let current = [...runs];
    for (let index = hunks.length - 1; index >= 0; index--) {
      const hunk = hunks[index]!;
      const joined = current.join('');
      current = replaceTextRuns(current, joined.slice(0, hunk.from) + hunk.text + joined.slice(hunk.to));
    }
    return current;
  }

  const result = [...runs];
  let taken = false;
  offset = 0;
  result.forEach((data, index) => {
    const nodeStart = offset;
    const end = nodeStart + data.length;
    offset = end;
    if (start === oldEnd) {
      // A pure insertion goes into the first run that holds or ends at its place.
      if (!taken && nodeStart <= start && start <= end) {
        result[index] = data.slice(0, start - nodeStart) + middle + data.slice(start - nodeStart);
        taken = true;
      }
      return;
    }
    if (nodeStart >= oldEnd || end <= start) return;
    const from = Math.max(nodeStart, start) - nodeStart;
    const to = Math.min(end, oldEnd) - nodeStart;
    result[index] = data.slice(0, from) + (taken ? '' : middle) + data.slice(to);
    taken = true;
  });
  if (!taken) result.push(text);
  return result;
}

// A change of the old text: [from, to) of it becomes `text`.
export interface Hunk {
  from: number;
  to: number;
  text: string;
}

// Runs of white space, runs of letters, digits and "_", and single other characters.
const TOKEN = /\s+|[\p{L}\p{N}_]+|[^]/gu;

// The word-level changes from the old text to the new, in order, from a longest common
// subsequence of their tokens; none when the comparison would be too big.
export function wordHunks(old: string, text: string): Hunk[] {
  const a = old.match(TOKEN) ?? [];
  const b = text.match(TOKEN) ?? [];
  const rows = a.length + 1;
  const cols = b.length + 1;
  if (rows * cols > MAX_DIFF_CELLS) return [];
  const ids = new Map<string, number>();
  const idOf = (token: string) => {
    let id = ids.get(token);
    if (id === undefined) ids.set(token, (id = ids.size));
    return id;
  };
  const x = Int32Array.from(a, idOf);
  const y = Int32Array.from(b, idOf);
  // lengths[i * cols + j]: the longest common subsequence of a[i..] and b[j..].
  const lengths = new Uint32Array(rows * cols);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lengths[i * cols + j] =
        x[i] === y[j] ? lengths[(i + 1) * cols + j + 1]! + 1 : Math.max(lengths[(i + 1) * cols + j]!, lengths[i * cols + j + 1]!);
    }
  }
  const hunks: Hunk[] = [];
  let i = 0;
  let j = 0;
  let oldAt = 0;
  let newAt = 0;
  let open: { from: number; newFrom: number } | null = null;
  const close = () => {
    if (open) hunks.push({ from: open.from, to: oldAt, text: text.slice(open.newFrom, newAt) });
    open = null;
  };
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && x[i] === y[j]) {
      close();
      oldAt += a[i++]!.length;
      newAt += b[j++]!.length;
      continue;
    }
    open ??= { from: oldAt, newFrom: newAt };
    if (j >= b.length || (i < a.length && lengths[(i + 1) * cols + j]! >= lengths[i * cols + j + 1]!)) {
      oldAt += a[i++]!.length;
    } else {
      newAt += b[j++]!.length;
    }
  }
  close();
  return hunks;
}

// ---- Edit history ----

interface HistoryState {
  title: string;
  html: string;
  source: string | undefined;
  targets: WebsiteTarget[];
  key: string;
}

interface HistoryEntry {
  pageId: string;
  sourceHash: string;
  before: HistoryState;
  after: HistoryState;
  bytes: number;
}

// What undoing the last change gives, tied to that change.
export interface HistoryTicket {
  readonly entry: HistoryEntry;
  readonly next: WebsitePage;
  readonly structural: boolean;
}

// The state last made, by the page's targets: the page after one edit is the page before
// the next, often as another copy of the record.
const statesOfTargets = new WeakMap<readonly WebsiteTarget[], HistoryState>();

function stateOf(page: WebsitePage): HistoryState {
  const kept = statesOfTargets.get(page.targets);
  if (kept && kept.title === page.title && kept.html === page.draft_html && kept.source === page.draft_source_html) return kept;
  const state = newStateOf(page);
  statesOfTargets.set(page.targets, state);
  return state;
}

function newStateOf(page: WebsitePage): HistoryState {
  const targets = structuredClone(page.targets);
  const map = targetMap(page, page.draft_html);
  return {
    title: page.title,
    html: page.draft_html,
    source: page.draft_source_html,
    targets,
    key: JSON.stringify([page.draft_source_html ?? null, targets, [...map.entries()]]),
  };
}

const stateBytes = (state: HistoryState) =>
  state.key.length + state.html.length + (state.source?.length ?? 0) + JSON.stringify(state.targets).length;

// The recent changes of a page's draft, newest last, for undo.
export class EditHistory {
  readonly maxEntries: number;
  readonly maxBytes: number;
  #entries: HistoryEntry[] = [];
  #bytes = 0;

  constructor(maxEntries = 30, maxBytes = 32 * 1024 * 1024) {
    this.maxEntries = maxEntries;
    this.maxBytes = maxBytes;
  }

  get size(): number {
    return this.#entries.length;
  }

  clear(): void {
    this.#entries = [];
    this.#bytes = 0;
  }

  record(before: WebsitePage, after: WebsitePage): void {
    if (before.id !== after.id || before.source_hash !== after.source_hash) {
      this.clear();
      return;
    }
    const from = stateOf(before);
    const to = stateOf(after);
    if (from.key === to.key) return;
    const last = this.#entries.at(-1);
    if (last && (!this.#samePage(last, before) || last.after.key !== from.key)) this.clear();
    const bytes = 2 * (stateBytes(from) + stateBytes(to));
    this.#entries.push({ pageId: before.id, sourceHash: before.source_hash, before: from, after: to, bytes });
    this.#bytes += bytes;
    while (this.#entries.length > 0 && (this.#entries.length > this.maxEntries || this.#bytes > this.maxBytes)) {
      this.#bytes -= this.#entries.shift()!.bytes;
    }
  }

  // What undoing the last change of this page gives, or null when there is none.
  prepare(page: WebsitePage, now = Date.now()): HistoryTicket | null {
    const entry = this.#entries.at(-1);
    if (!entry) return null;
    if (!this.#samePage(entry, page) || entry.after.key !== stateOf(page).key) {
      this.clear();
      return null;
    }
    const { before, after } = entry;
    const structural = before.source !== after.source || JSON.stringify(before.targets) !== JSON.stringify(after.targets);
    if (!structural) return { entry, next: applyDraft(page, before.html, now), structural };
    const ids = new Set(before.targets.map((target) => target.id));
    const { section_undo: _undo, draft_source_html: _source, ...rest } = page;
    const next: WebsitePage = {
      ...rest,
      ...(before.source !== undefined ? { draft_source_html: before.source } : {}),
      title: before.title,
      draft_html: before.html,
      targets: structuredClone(before.targets),
      draft_revision: page.draft_revision + 1,
      updated_at: now,
      suggestions: page.suggestions
        .filter((suggestion) => ids.has(suggestion.target_id))
        .map((suggestion) => ({ ...suggestion, status: 'stale' })),
    };
    return { entry, next, structural };
  }

  // Whether the page is what the ticket's undo made, with nothing changed since.
  matchesNext(ticket: HistoryTicket, page: WebsitePage): boolean {
    const { entry, next } = ticket;
    return (
      this.#entries.at(-1) === entry &&
      this.#samePage(entry, page) &&
      page.draft_revision === next.draft_revision &&
      stateOf(page).key === entry.before.key
    );
  }

  // Drops the undone change once its page was saved; false when it no longer matches.
  complete(ticket: HistoryTicket, page: WebsitePage): boolean {
    if (!this.matchesNext(ticket, page)) return false;
    this.#bytes -= this.#entries.pop()!.bytes;
    return true;
  }

  #samePage(entry: HistoryEntry, page: WebsitePage): boolean {
    return entry.pageId === page.id && entry.sourceHash === page.source_hash;
  }
}
