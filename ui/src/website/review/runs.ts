// Runs of the page review: the analysis frame of each focus, a run that asks the agent in
// that frame and stores the suggestions it wrote, and the decisions on each suggestion.
// The page changes only through a suggestion that is applied.
import type { WebsitePage, WebsiteSuggestion } from '../../backend/types';
import { PROPOSE_EDIT } from '../../canvas/AgentSession';
import type { CanvasStore } from '../../canvas/CanvasStore';
import { randomUuid } from '../../lib/crypto';
import { Store } from '../../lib/store';
import { acceptSuggestion, bumpRevision, undoSuggestion } from '../model';
import { analysisRequest, DISPLAY_REQUEST, parseSuggestions, SKILL_LABELS, type Skill } from './analysis';

export const OPEN_PAGE_FIRST = 'Open a website page first.';
export const CHANGED_BEFORE_START = 'The page changed before analysis could start.';
export const FRAME_MISSING = 'Analysis frame is missing. Reopen the page.';
export const CHANGED_BEFORE_ANALYSIS = 'The page or connection changed before analysis. Run again.';
export const DID_NOT_RUN = 'Analysis did not run. Retry when the frame is ready.';
export const NOTHING_WRITTEN = 'The agent did not write suggestions to its frame. Retry the analysis.';
export const UNKNOWN_SUGGESTION = 'This website suggestion is no longer available.';

export const STATUS_RUNNING = 'Running analysis…';
export const STATUS_CANCELLED = 'Analysis cancelled';
export const STATUS_STALE = 'The draft changed during analysis. Run again for fresh suggestions.';
export const STATUS_NONE = 'Analysis returned no suggestions';
export const STATUS_READY = 'Suggestions ready for review';

// What a run needs of the website store.
export interface ReviewHost {
  readonly page: WebsitePage | null;
  readonly session: object | null;
  readonly epoch: number;
  // The draft's canvas, and its live text for the canvas's article source.
  readonly draft: { readonly canvas: CanvasStore | null; articleText(): string | null };
  // The Orvane connection, whose generation tells a changed connection.
  readonly connection: { readonly state: { readonly generation: number } } | null;
  assertCurrent(): void;
  setPage(page: WebsitePage): void;
  save(): Promise<void>;
}

export interface ReviewState {
  // The focus under analysis, or null.
  running: Skill | null;
  // What the last run came to, or null.
  reviewStatus: string | null;
}

interface Moment {
  pageId: string;
  session: object | null;
  epoch: number;
}

const generationOf = (host: ReviewHost) => host.connection?.state.generation ?? 0;

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export class ReviewRuns extends Store<ReviewState> {
  readonly #host: ReviewHost;
  // Asks the running analysis to stop.
  #cancelRequested = false;
  #runningFrame: string | null = null;

  constructor(host: ReviewHost) {
    super({ running: null, reviewStatus: null });
    this.#host = host;
  }

  // Another page opened: what the last run came to is no longer shown.
  clearStatus(): void {
    this.patch({ reviewStatus: null });
  }

  get cancelRequested(): boolean {
    return this.#cancelRequested;
  }

  #moment(): Moment {
    const page = this.#host.page;
    if (!page) throw new Error(OPEN_PAGE_FIRST);
    return { pageId: page.id, session: this.#host.session, epoch: this.#host.epoch };
  }

  #changed(moment: Moment): boolean {
    const host = this.#host;
    return host.page?.id !== moment.pageId || host.session !== moment.session || host.epoch !== moment.epoch;
  }

  // The page's analysis frame of the focus, made (and recorded on the page) when missing.
  async ensureAnalysisFrame(skill: Skill): Promise<string> {
    const host = this.#host;
    host.assertCurrent();
    const moment = this.#moment();
    const canvas = host.draft.canvas;
    if (!canvas) throw new Error(FRAME_MISSING);
    await canvas.load();
    const existing = host.page!.frames[skill];
    if (existing && canvas.get(existing)) return existing;
    const frame = await canvas.create('');
    await canvas.rename(frame.id, SKILL_LABELS[skill]);
    host.assertCurrent();
    if (this.#changed(moment)) throw new Error(CHANGED_BEFORE_START);
    const page = host.page!;
    host.setPage(bumpRevision({ ...page, frames: { ...page.frames, [skill]: frame.id } }));
    await host.save();
    return frame.id;
  }

  // Asks the agent for suggestions of the focus and stores them on the page. `flush`
  // saves what was typed meanwhile before the suggestions are checked.
  async run(skill: Skill, flush: () => Promise<void>): Promise<void> {
    const host = this.#host;
    if (this.state.running !== null || !host.page) return;
    const frameId = await this.ensureAnalysisFrame(skill);
    await host.save();
    const copy = host.page!;
    const moment = this.#moment();
    const generation = generationOf(host);
    const canvas = host.draft.canvas;
    if (!canvas || !canvas.get(frameId)) throw new Error(FRAME_MISSING);
    canvas.setArticleSource(() => copy.draft_html);
    this.#cancelRequested = false;
    this.#runningFrame = frameId;
    this.patch({ running: skill, reviewStatus: STATUS_RUNNING });
    try {
      const before = (await canvas.content(frameId)).raw;
      if (this.#cancelRequested) return this.patch({ reviewStatus: STATUS_CANCELLED });
      if (this.#changed(moment) || generationOf(host) !== generation) throw new Error(CHANGED_BEFORE_ANALYSIS);
      const sent = await canvas.sendTo(frameId, '', analysisRequest(copy, skill), DISPLAY_REQUEST[skill]);
      if (this.#cancelRequested) return this.patch({ reviewStatus: STATUS_CANCELLED });
      const session = canvas.sessionFor(frameId);
      if (!sent || session.error) throw new Error(session.error ?? DID_NOT_RUN);
      const after = (await canvas.content(frameId)).raw;
      if (after === before && !session.activity.includes(PROPOSE_EDIT)) {
        throw new Error(NOTHING_WRITTEN);
      }
      if (this.#changed(moment)) return;
      await flush();
      if (this.#cancelRequested) return this.patch({ reviewStatus: STATUS_CANCELLED });
      if (this.#changed(moment)) return;
      const found = parseSuggestions(after, copy, skill).map((suggestion) => ({
        ...suggestion,
        id: `${suggestion.id}-${randomUuid()}`,
      }));
      const now = host.page!;
      const stale =
        generationOf(host) !== generation ||
        now.draft_html !== copy.draft_html ||
        now.source_hash !== copy.source_hash ||
        !sameJson(now.brand_context, copy.brand_context);
      const kept = now.suggestions.filter(
        (suggestion) => suggestion.skill !== skill || (suggestion.status !== 'pending' && suggestion.status !== 'stale'),
      );
      const fresh = found.map((suggestion) =>
        stale ? { ...suggestion, status: 'stale' } : { ...suggestion, base_revision: now.draft_revision },
      );
      host.setPage(bumpRevision({ ...now, suggestions: [...kept, ...fresh] }));
      await host.save();
      this.patch({ reviewStatus: stale ? STATUS_STALE : found.length === 0 ? STATUS_NONE : STATUS_READY });
      canvas.minimize();
    } finally {
      canvas.setArticleSource(() => host.draft.articleText());
      this.#runningFrame = null;
      this.patch({ running: null });
    }
  }

  // Stops the running analysis.
  async cancel(): Promise<void> {
    this.#cancelRequested = true;
    const frameId = this.#runningFrame;
    this.patch({ reviewStatus: STATUS_CANCELLED });
    if (frameId) await this.#host.draft.canvas?.sessionFor(frameId).cancel();
  }

  #suggestion(id: string): { page: WebsitePage; suggestion: WebsiteSuggestion } {
    const page = this.#host.page;
    if (!page) throw new Error(OPEN_PAGE_FIRST);
    const suggestion = page.suggestions.find((kept) => kept.id === id);
    if (!suggestion) throw new Error(UNKNOWN_SUGGESTION);
    return { page, suggestion };
  }

  // The page with the suggestion applied.
  accepted(id: string): WebsitePage {
    const { page, suggestion } = this.#suggestion(id);
    return acceptSuggestion(page, suggestion);
  }

  // The page with an applied suggestion taken back (it is pending again).
  undoAccepted(id: string): WebsitePage {
    const { page, suggestion } = this.#suggestion(id);
    return undoSuggestion(page, suggestion);
  }

  // Dismisses a pending suggestion.
  reject(id: string): void {
    const { page, suggestion } = this.#suggestion(id);
    if (suggestion.status !== 'pending') return;
    const suggestions = page.suggestions.map((kept) => (kept.id === id ? { ...kept, status: 'rejected' } : kept));
    this.#host.setPage(bumpRevision({ ...page, suggestions }));
  }
}
