// The open page's draft document beyond its session: the canvas of the draft document
// (its article source and the instruction of the page's section frames), the text
// editor's typing not yet pushed, the unsaved text recovered from the journal, and
// sending a section of the page to a new frame of that canvas; and the draft's text in
// the form the text editor writes.
import type { WebsitePage } from '../backend/types';
import type { CanvasStore } from '../canvas/CanvasStore';
import type { DocumentSession } from '../document/DocumentSession';
import { readText, writeText } from '../editor/document';
import { stepsInSlices } from '../editor/inertHtml';
import { formatOfId } from '../editor/rules';
import { DRAFT_ELEMENT, WRITTEN_BLOCK } from './model';
import {
  bindSectionFrame,
  CHANGED_WHILE_CREATING,
  MAX_SECTION_FRAMES,
  NO_PAGE_OPEN,
  SECTION_INSTRUCTION,
  sectionFrameOf,
  seedText,
  selectSection,
  TOO_MANY_FRAMES,
} from './sections';

// The draft as the text editor writes it: parsed and serialised in the document's format.
export function normalizeDraft(docId: string, html: string): string {
  const elements = formatOfId(docId) === 'html' ? draftElements(html) : null;
  if (elements === null) return normalizeWhole(docId, html);
  const blocks = elements.map((element) => normalizedBlocks.get(element));
  const missing = blocks.flatMap((block, index) => (block === undefined ? [index] : []));
  if (normalizedFrame?.docId === docId && missing.length <= FEW_BLOCKS) {
    for (const index of missing) {
      const alone = splitNormalized(normalizeWhole(docId, elements[index]!), [elements[index]!]);
      if (!alone) return normalizeWhole(docId, html);
      blocks[index] = alone.blocks[0];
    }
    return normalizedFrame.prefix + blocks.join('') + normalizedFrame.suffix;
  }
  const whole = normalizeWhole(docId, html);
  const split = splitNormalized(whole, elements);
  if (split) {
    normalizedFrame = { docId, prefix: split.prefix, suffix: split.suffix };
    if (normalizedBlocks.size + elements.length > MAX_NORMALIZED_BLOCKS) normalizedBlocks.clear();
    elements.forEach((element, index) => normalizedBlocks.set(element, split.blocks[index]!));
  }
  return whole;
}

// normalizeDraft in slices of a few dozen elements, the page's other tasks let through
// between them: each element is written on its own, as below.
export function normalizeDraftInSlices(docId: string, html: string): Promise<string> {
  const elements = formatOfId(docId) === 'html' ? draftElements(html) : null;
  if (elements === null || elements.length <= ELEMENTS_A_STEP) return Promise.resolve(normalizeDraft(docId, html));
  return stepsInSlices(normalizeSteps(docId, html, elements));
}

const ELEMENTS_A_STEP = 64;

function* normalizeSteps(docId: string, html: string, elements: readonly string[]): Generator<void, string> {
  let frame: { prefix: string; suffix: string } | null = null;
  const blocks: string[] = [];
  for (let at = 0; at < elements.length; at += ELEMENTS_A_STEP) {
    const group = elements.slice(at, at + ELEMENTS_A_STEP);
    const split = splitNormalized(normalizeWhole(docId, group.join('\n')), group);
    // Written otherwise beside other elements: the draft is written whole.
    if (!split || (frame && (split.prefix !== frame.prefix || split.suffix !== frame.suffix))) return normalizeDraft(docId, html);
    frame ??= { prefix: split.prefix, suffix: split.suffix };
    blocks.push(...split.blocks);
    yield;
  }
  normalizedFrame = { docId, ...frame! };
  if (normalizedBlocks.size + elements.length > MAX_NORMALIZED_BLOCKS) normalizedBlocks.clear();
  elements.forEach((element, index) => normalizedBlocks.set(element, blocks[index]!));
  return frame!.prefix + blocks.join('') + frame!.suffix;
}

function normalizeWhole(docId: string, html: string): string {
  const { doc, meta } = readText(docId, html);
  return writeText(docId, doc, meta);
}

// A draft as the page model writes it (one element a line, each holding only its escaped
// text) is normalised element by element: each is a block of its own in the text editor's
// document, written the same whatever stands beside it. The blocks already written are
// kept by element, so a draft that differs from an earlier one in a few targets, as every
// design edit's does, is written without parsing the whole draft again. Whatever does not
// come out as one written block per element is normalised whole.
const FEW_BLOCKS = 8;
const MAX_NORMALIZED_BLOCKS = 2000;
const normalizedBlocks = new Map<string, string>();
// What the text editor writes around the blocks of a draft.
let normalizedFrame: { docId: string; prefix: string; suffix: string } | null = null;

// The draft's elements (without their line feeds), or null for any other text.
function draftElements(html: string): string[] | null {
  if (html === '' || /[\0\r]/.test(html)) return null;
  const elements: string[] = [];
  DRAFT_ELEMENT.lastIndex = 0;
  while (DRAFT_ELEMENT.lastIndex < html.length) {
    const start = DRAFT_ELEMENT.lastIndex;
    const match = DRAFT_ELEMENT.exec(html);
    if (!match) return null;
    elements.push(html.slice(start, start + match[0].length - (match[0].endsWith('\n') ? 1 : 0)));
  }
  return elements;
}

const idOf = (element: string) => element.slice(element.indexOf('"') + 1, element.indexOf('">'));

// The written text of a draft cut into what stands before its blocks, each element's block
// (the same tag and target, holding text only) and what stands after; null otherwise.
function splitNormalized(
  written: string,
  elements: readonly string[],
): { prefix: string; blocks: string[]; suffix: string } | null {
  const open = written.indexOf('<body>\n');
  const close = written.lastIndexOf('\n</body>');
  if (open < 0 || close < open + 7) return null;
  const blocks: string[] = [];
  WRITTEN_BLOCK.lastIndex = open + 7;
  while (WRITTEN_BLOCK.lastIndex < close && blocks.length < elements.length) {
    const start = WRITTEN_BLOCK.lastIndex;
    const match = WRITTEN_BLOCK.exec(written);
    const element = elements[blocks.length]!;
    if (!match || !element.startsWith(`<${match[1]} `) || match[2] !== idOf(element)) return null;
    blocks.push(written.slice(start, WRITTEN_BLOCK.lastIndex));
  }
  if (blocks.length !== elements.length || WRITTEN_BLOCK.lastIndex !== close) return null;
  return { prefix: written.slice(0, open + 7), blocks, suffix: written.slice(close) };
}

// The instruction a request of one of the page's section frames carries, or null.
export type SectionInstruction = (page: WebsitePage, frameId: string) => string | null;

// The recovered journal entries of the open vault, by document id.
export interface PageRecovery {
  recoveredFor(id: string): { buffer: string; base?: string | null } | undefined;
  dropRecovered(id: string): void;
  subscribe(listener: () => void): () => void;
}

// What the open page is, told apart from what the workspace had open before.
export interface DraftMoment {
  pageId: string;
  session: DocumentSession;
  epoch: number;
}

// What the draft asks of the website store.
export interface DraftHost {
  readonly page: WebsitePage | null;
  readonly session: DocumentSession | null;
  assertCurrent(): void;
  moment(): DraftMoment | null;
  // Fails with the message unless the moment's page, session and epoch are still open.
  unchanged(moment: DraftMoment, message: string): void;
  sync(): void;
  save(force?: boolean): Promise<void>;
  setPage(page: WebsitePage): void;
}

export interface DraftOptions {
  // The canvas of a document (the page's draft document here).
  canvasOf?(documentId: string): CanvasStore;
  recovery?: PageRecovery;
}

export class PageDraft {
  readonly #host: DraftHost;
  readonly #options: DraftOptions;
  #canvas: CanvasStore | null = null;
  // Hands the text editor's unpushed typing to the session (set by the screen).
  #flushEditor: (() => void) | null = null;
  #sectionInstruction: SectionInstruction | null = (page, frameId) =>
    sectionFrameOf(page, frameId) ? SECTION_INSTRUCTION : null;

  constructor(host: DraftHost, options: DraftOptions) {
    this.#host = host;
    this.#options = options;
  }

  // The canvas of the open page's draft document, or null.
  get canvas(): CanvasStore | null {
    return this.#canvas;
  }

  setEditorFlush(flush: (() => void) | null): void {
    this.#flushEditor = flush;
  }

  setSectionInstruction(hook: SectionInstruction | null): void {
    this.#sectionInstruction = hook;
  }

  // The draft's latest text, typing not yet pushed included.
  articleText(): string | null {
    this.#flushEditor?.();
    return this.#host.session?.buffer ?? null;
  }

  // ---- The canvas ----

  // Binds the canvas of the page's draft document, in place of the one bound before.
  attach(page: WebsitePage): void {
    this.detach();
    const canvas = this.#options.canvasOf?.(page.doc_id) ?? null;
    this.#canvas = canvas;
    if (!canvas) return;
    canvas.setArticleSource(() => this.articleText());
    canvas.setFrameInstruction((frameId) => {
      const current = this.#host.page;
      return current && this.#sectionInstruction ? this.#sectionInstruction(current, frameId) : null;
    });
    void canvas.load();
  }

  detach(): void {
    this.#canvas?.setArticleSource(null);
    this.#canvas?.setFrameInstruction(null);
    this.#canvas = null;
  }

  // ---- Recovered text ----

  get recovery(): PageRecovery | null {
    return this.#options.recovery ?? null;
  }

  // A journal entry of the page just opened that holds nothing beyond the page's own
  // text is no recovery: it is dropped.
  dropUnchangedRecovery(page: WebsitePage, session: DocumentSession): void {
    const entry = this.#options.recovery?.recoveredFor(page.doc_id);
    if (entry && (entry.buffer === session.buffer || entry.buffer === page.draft_html)) {
      this.#options.recovery!.dropRecovered(page.doc_id);
    }
  }

  // Unsaved text of the open page recovered from the journal, to offer back.
  get recovered(): string | null {
    const { page, session } = this.#host;
    if (!page || !session) return null;
    const entry = this.#options.recovery?.recoveredFor(page.doc_id);
    return entry && entry.buffer !== session.buffer && entry.buffer !== page.draft_html ? entry.buffer : null;
  }

  // The recovered text replaces the draft's (saved by the caller, unless the draft
  // changed since it was journalled: then the conflict asks); or the offer is given up.
  restoreRecovered(): void {
    const text = this.recovered;
    const { page, session } = this.#host;
    if (text === null || !page || !session) return;
    const entry = this.#options.recovery!.recoveredFor(page.doc_id);
    this.#options.recovery!.dropRecovered(page.doc_id);
    session.restore(text, entry?.base ?? null);
    this.#host.sync();
  }

  dismissRecovered(): void {
    const { page, session } = this.#host;
    if (!page) return;
    this.#options.recovery?.dropRecovered(page.doc_id);
    void session?.discardJournal();
  }

  // ---- Sections ----

  // Sends the open page's section to a new frame of the page's canvas, bound to it in the
  // page record, and shows the frame maximised. Gives the frame's id.
  async sendSection(sectionId: string): Promise<string> {
    const host = this.#host;
    host.assertCurrent();
    if (!host.page) throw new Error(NO_PAGE_OPEN);
    await host.save(false);
    host.sync();
    const page = host.page;
    const moment = host.moment();
    const canvas = this.#canvas;
    if (!page || !moment || !canvas) throw new Error(NO_PAGE_OPEN);
    const section = selectSection(page, sectionId);
    if ((page.section_frames?.length ?? 0) >= MAX_SECTION_FRAMES) throw new Error(TOO_MANY_FRAMES);
    const frame = await canvas.create(seedText(section));
    await canvas.rename(frame.id, section.label);
    host.unchanged(moment, CHANGED_WHILE_CREATING);
    const now = host.page!;
    if (now.draft_revision !== page.draft_revision || this.#canvas !== canvas) throw new Error(CHANGED_WHILE_CREATING);
    host.setPage(bindSectionFrame(now, frame.id, section));
    await host.save(false);
    canvas.reveal(frame.id);
    canvas.maximize(frame.id);
    return frame.id;
  }
}
