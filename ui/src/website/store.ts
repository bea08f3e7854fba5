// The website store: the one local page the workspace has open, with its draft document's
// session, and the saves that keep the page record and the draft in step. Every save
// names the revision last saved and the vault the store was made for, so a page changed
// elsewhere, or a switched vault, is refused instead of written over. Its parts, each of
// one job, work on the open page through it: the draft's ties (canvas, recovered text),
// the capture of new pages and their design, the remote pages and the review runs.
import type { ReferenceBackend } from '../backend/areas/references';
import type { WebsiteBackend } from '../backend/areas/website';
import type { WebsitePage, WebsiteSummary } from '../backend/types';
import type { WebsitePageChanges } from '../backend/areas/website';
import { DocumentSession, type SessionBackend } from '../document/DocumentSession';
import { errorMessage } from '../lib/errors';
import { sortedJson } from '../lib/json';
import { recordSince } from '../lib/timings';
import { Store } from '../lib/store';
import { embedGeneratedImages } from './capture';
import { normalizeDraft, PageDraft, type DraftMoment, type DraftOptions } from './draft';
import { applyDraft, bumpRevision } from './model';
import { OrvaneWorkspaceStore, type OrvaneWorkspaceBackend } from '../orvane/orvane';
import { PageCapture } from './pageCapture';
import { RemotePages } from './remote';
import { ReviewRuns } from './review/runs';

export const WORKSPACE_CHANGED = 'The website workspace changed. Reopen the page.';
export const DRAFT_CONFLICT = 'This draft changed on disk. Resolve the document conflict before saving.';
export const DRAFT_STILL_SAVING = 'The draft is still saving. Try again.';
// How many times a page's save saves its draft when typing keeps coming in meanwhile.
const DRAFT_SAVE_ROUNDS = 4;
export const STRUCTURE_STALE = 'The page changed while reviewing this section. Review the frame again.';
export const IMAGES_CHANGED = 'The workspace changed while preparing the section images. Reopen the page.';
export const SECTION_SAVE_CHANGED = 'The workspace changed while saving the section. Reopen the page.';
export const SECTION_REOPEN_CHANGED = 'The saved page changed while reopening its section. Reopen the page.';

export const STATUS_UNSAVED = 'Unsaved changes';
export const STATUS_SAVED = 'Saved locally';
export const STATUS_RECOVERED = 'Saved locally · recovered interrupted replacement';
export const STATUS_FAILED = 'Save failed';

export interface WebsiteStoreState {
  page: WebsitePage | null;
  // The session of the page's draft document.
  session: DocumentSession | null;
  // The revision last saved.
  persistedRevision: number | null;
  inventory: readonly WebsiteSummary[];
  busy: boolean;
  // The workspace error.
  error: string | null;
  status: string;
  // A save is queued or running.
  saving: boolean;
  saveError: string | null;
  // A structure replacement is being saved: the draft must not be synced meanwhile.
  replacing: boolean;
}

export type WebsiteStoreBackend = Pick<
  WebsiteBackend,
  'websiteList' | 'websiteRead' | 'websiteSave' | 'websiteFetch' | 'websiteAssetFetch'
> &
  Pick<ReferenceBackend, 'readAsset'> &
  SessionBackend;

export interface WebsiteStoreOptions extends DraftOptions {
  backend: WebsiteStoreBackend;
  // The vault open now.
  vaultPath(): string | null;
  // The Orvane service, for the workspace's connection (none: no connection).
  orvane?: OrvaneWorkspaceBackend;
}

function summaryOf(page: WebsitePage): WebsiteSummary {
  const { id, url, title, doc_id, draft_revision, updated_at } = page;
  return { id, url, title, doc_id, draft_revision, updated_at };
}

// What a save sends of `page`: the members it shares with `stored` (the record as the back
// end last stored it), by identity, are named instead of sent when they are large (texts of
// 4 KB or more, and lists and objects); the page's record objects are never changed in
// place, so a member that is the same object is the same value.
export function changesOf(
  page: WebsitePage,
  stored: WebsitePage | null,
): { changes: WebsitePageChanges; unchanged: (keyof WebsitePage)[] } {
  const unchanged: (keyof WebsitePage)[] = [];
  if (!stored || stored.id !== page.id) return { changes: page, unchanged };
  const changes: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(page)) {
    const large = (typeof value === 'string' && value.length >= 4096) || (typeof value === 'object' && value !== null);
    if (name !== 'id' && large && stored[name as keyof WebsitePage] === value) unchanged.push(name as keyof WebsitePage);
    else changes[name] = value;
  }
  return { changes: changes as WebsitePageChanges, unchanged };
}

// The saved page from a save's answer: the members it left out are those the page sent as
// unchanged, taken (the same objects) from the page saved.
export function savedPage(answer: WebsitePage, sent: WebsitePage, unchanged: readonly (keyof WebsitePage)[]): WebsitePage {
  if (unchanged.length === 0) return answer;
  const whole: Record<string, unknown> = { ...answer };
  for (const name of unchanged) if (!(name in whole)) whole[name] = sent[name];
  return whole as unknown as WebsitePage;
}

// The same record in every field but `updated_at`.
export function samePageRecord(a: WebsitePage, b: WebsitePage): boolean {
  const { updated_at: _a, ...left } = a;
  const { updated_at: _b, ...right } = b;
  return sortedJson(left) === sortedJson(right);
}

export class WebsiteStore extends Store<WebsiteStoreState> {
  // The vault the store was made for; every step checks it is still open.
  readonly expectedVault: string | null;
  readonly #backend: WebsiteStoreBackend;
  readonly #vaultPath: () => string | null;
  // Raised whenever another page is opened.
  #epoch = 0;
  // Every save is queued behind this, whether the earlier ones succeeded or not.
  #chain: Promise<void> = Promise.resolve();
  #pendingSaves = 0;
  #disposed = false;
  // The open page's record as the back end last stored it (read or saved), at
  // persistedRevision: a save sends only what the page changed since.
  #stored: WebsitePage | null = null;
  // The Orvane workspace store, with what the page download needs; made with the store
  // when an Orvane service is given, and disposed with it.
  connection: OrvaneWorkspaceStore | null = null;
  // The parts working on the open page, each a job of its own.
  readonly draft: PageDraft;
  readonly capture: PageCapture;
  readonly remote: RemotePages;
  readonly review: ReviewRuns;

  constructor(options: WebsiteStoreOptions) {
    super({
      page: null,
      session: null,
      persistedRevision: null,
      inventory: [],
      busy: false,
      error: null,
      status: '',
      saving: false,
      saveError: null,
      replacing: false,
    });
    this.#backend = options.backend;
    this.#vaultPath = options.vaultPath;
    this.draft = new PageDraft(this, options);
    this.capture = new PageCapture(this, this.#backend);
    this.remote = new RemotePages(this, this.#backend);
    this.review = new ReviewRuns(this);
    this.expectedVault = options.vaultPath();
    if (options.orvane) this.connection = new OrvaneWorkspaceStore(options.orvane);
  }

  get page(): WebsitePage | null {
    return this.state.page;
  }

  get session(): DocumentSession | null {
    return this.state.session;
  }

  get epoch(): number {
    return this.#epoch;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  // The page or its draft holds what was not saved yet: typing not taken into the record
  // (even once the session wrote it to the draft document), or a revision not saved.
  get unsaved(): boolean {
    const { page, session, persistedRevision } = this.state;
    if (!page || !session) return false;
    return session.dirty || page.draft_revision !== persistedRevision || session.buffer !== page.draft_html;
  }

  // Nothing of the page is dirty: record and draft saved, no conflict, no error, no save running.
  get savedLocally(): boolean {
    const { page, session, saveError, saving } = this.state;
    if (!page || !session) return false;
    const s = session.state;
    return !this.unsaved && !s.conflict && !s.saveError && !saveError && !saving && !s.saving;
  }

  // ---- Screen flags kept here ----

  setBusy(busy: boolean, status?: string): void {
    this.patch({ busy, ...(status !== undefined ? { status } : {}) });
  }

  setError(error: string | null): void {
    this.patch({ error });
  }

  setStatus(status: string): void {
    this.patch({ status });
  }

  // Replaces the open page's record (a change the parts computed from it), to be saved.
  setPage(page: WebsitePage): void {
    this.patch({ page });
  }

  // ---- Currency ----

  // Fails unless the store is alive and its vault is still the open one.
  assertCurrent(): void {
    if (this.#disposed || this.#vaultPath() !== this.expectedVault) throw new Error(WORKSPACE_CHANGED);
  }

  // What the workspace has open now: a step that awaited must find the same page,
  // session and epoch before it changes anything.
  moment(): DraftMoment | null {
    const { page, session } = this.state;
    return page && session ? { pageId: page.id, session, epoch: this.#epoch } : null;
  }

  unchanged(moment: DraftMoment, message: string): void {
    this.assertCurrent();
    const { page, session } = this.state;
    if (page?.id !== moment.pageId || session !== moment.session || this.#epoch !== moment.epoch) throw new Error(message);
  }

  // ---- Inventory ----

  async refresh(): Promise<void> {
    this.assertCurrent();
    const inventory = await this.#backend.websiteList();
    this.assertCurrent();
    this.patch({ inventory });
  }

  // Puts the page first in the inventory.
  rememberPage(page: WebsitePage): void {
    const summary = summaryOf(page);
    this.patch({ inventory: [summary, ...this.state.inventory.filter((kept) => kept.id !== page.id)] });
  }

  // ---- Opening ----

  async open(id: string): Promise<void> {
    this.assertCurrent();
    const page = await this.#backend.websiteRead(id);
    await this.prepare(page);
  }

  // Opens the page: its draft's session first, then the current page saved, then the
  // switch. A failure before the switch leaves the current page open.
  async prepare(page: WebsitePage): Promise<void> {
    this.assertCurrent();
    const session = new DocumentSession(page.doc_id, this.#backend);
    try {
      await session.load();
      this.assertCurrent();
      if (this.state.page) await this.save(false);
      this.assertCurrent();
    } catch (error) {
      session.dispose();
      throw error;
    }
    this.#epoch++;
    const old = this.state.session;
    this.remote.cancelRemoteChoice();
    this.review.clearStatus();
    this.capture.clearRepairError();
    this.patch({
      page,
      session,
      persistedRevision: page.draft_revision,
      saveError: null,
      status: STATUS_SAVED,
    });
    this.#stored = page;
    old?.dispose();
    this.draft.attach(page);
    this.rememberPage(page);
    this.draft.dropUnchangedRecovery(page, session);
    await this.save(false);
  }

  // ---- Sync and save ----

  // Takes the draft's buffer into the page record: its targets' texts, with the revision
  // raised for any change. Fails with the mapping message when the buffer breaks it.
  sync(): void {
    const { page, session, replacing } = this.state;
    if (!page || !session || replacing) return;
    const buffer = session.buffer;
    if (buffer === page.draft_html) return;
    let next = applyDraft(page, buffer);
    if (next === page) next = bumpRevision(page);
    this.patch({ page: { ...next, draft_html: buffer } });
  }

  // Installs a page computed from the open one together with its draft: the session
  // takes the draft (the text editor follows outside its history).
  installDraft(next: WebsitePage): void {
    this.assertCurrent();
    const { page, session } = this.state;
    if (!page || !session || next.id !== page.id) throw new Error(WORKSPACE_CHANGED);
    const draft = normalizeDraft(next.doc_id, next.draft_html);
    this.patch({ page: draft === next.draft_html ? next : { ...next, draft_html: draft } });
    session.edit(draft);
  }

  // Saves the draft document and the record, one save at a time in call order. Unless
  // forced, a page whose revision was saved already is not sent again.
  save(force = false): Promise<void> {
    return this.#queue(() => this.#save(force));
  }

  #queue(work: () => Promise<void>): Promise<void> {
    this.#pendingSaves++;
    this.patch({ saving: true });
    const run = this.#chain.then(work).finally(() => {
      this.#pendingSaves--;
      if (this.#pendingSaves === 0) this.patch({ saving: false });
    });
    this.#chain = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  async #save(force: boolean): Promise<void> {
    this.assertCurrent();
    const { page, session } = this.state;
    if (!page || !session) return;
    this.sync();
    if (session.conflict) throw this.#failed(DRAFT_CONFLICT);
    // Typing that reaches the draft while its save runs leaves it unsaved again: that is
    // saved too, a few rounds at most, before the page's save goes on.
    let s = session.state;
    for (let round = 0; round < DRAFT_SAVE_ROUNDS; ++round) {
      try {
        await session.saveSettled();
      } catch (error) {
        throw this.#failed(errorMessage(error));
      }
      s = session.state;
      if (!s.dirty || s.conflict || s.saveError) break;
      this.sync();
    }
    if (s.dirty || s.conflict || s.saveError) throw this.#failed(s.saveError ?? (s.conflict ? DRAFT_CONFLICT : DRAFT_STILL_SAVING));
    this.assertCurrent();
    if (this.state.session !== session) throw new Error(WORKSPACE_CHANGED);
    this.sync();
    const current = this.state.page!;
    if (!force && current.draft_revision === this.state.persistedRevision && this.state.saveError === null) {
      this.#settleStatus();
      return;
    }
    let saved: WebsitePage;
    const stored = this.#stored?.draft_revision === this.state.persistedRevision ? this.#stored : null;
    const { changes, unchanged } = changesOf(current, stored);
    try {
      const start = performance.now();
      const answer = await this.#backend.websiteSave(
        structuredClone(changes),
        this.state.persistedRevision,
        this.expectedVault,
        unchanged,
      );
      recordSince('website save', start);
      saved = savedPage(answer, current, unchanged);
    } catch (error) {
      throw this.#failed(errorMessage(error));
    }
    if (this.state.session !== session) return;
    this.#stored = saved;
    // Typing that came in meanwhile stays on the page, to be saved next.
    this.patch({
      page: this.state.page === current ? saved : this.state.page,
      persistedRevision: saved.draft_revision,
      saveError: null,
    });
    this.sync();
    this.#settleStatus();
    this.rememberPage(this.state.page!);
  }

  #settleStatus(): void {
    if (!this.state.page || !this.state.session) return;
    this.patch({ status: this.unsaved ? STATUS_UNSAVED : STATUS_SAVED });
  }

  #failed(message: string): Error {
    this.patch({ saveError: message, status: STATUS_FAILED });
    return new Error(message);
  }

  // Replaces the page's structure by the next page (one revision ahead), saving page and
  // draft together and reopening the draft's session on what was saved. A save that
  // failed after writing is recognised by reading the page back.
  // `written` hears of the record as soon as it is saved, ahead of the draft's reading
  // again that the page waits for.
  async commitStructure(next: WebsitePage, written?: (record: WebsitePage) => void): Promise<void> {
    this.assertCurrent();
    await this.save(false);
    this.sync();
    await this.#queue(() => this.#commit(next, written));
  }

  async #commit(next: WebsitePage, written?: (record: WebsitePage) => void): Promise<void> {
    this.assertCurrent();
    const { page } = this.state;
    const moment = this.moment();
    if (
      !page ||
      !moment ||
      next.id !== page.id ||
      next.source_hash !== page.source_hash ||
      next.draft_revision !== page.draft_revision + 1
    ) {
      throw new Error(STRUCTURE_STALE);
    }
    this.patch({ replacing: true });
    try {
      let candidate: WebsitePage = { ...next, draft_html: normalizeDraft(next.doc_id, next.draft_html) };
      candidate = await embedGeneratedImages(
        candidate,
        candidate.draft_source_html ?? candidate.original_html,
        (path) => this.#backend.readAsset(path),
      );
      this.unchanged(moment, IMAGES_CHANGED);
      let saved: WebsitePage;
      let recovered = false;
      try {
        saved = await this.#backend.websiteSave(candidate, this.state.persistedRevision, this.expectedVault);
      } catch (error) {
        const stored = await this.#backend.websiteRead(candidate.id).catch(() => null);
        if (!stored || !samePageRecord(stored, candidate)) throw error;
        saved = stored;
        recovered = true;
      }
      written?.(saved);
      this.unchanged(moment, SECTION_SAVE_CHANGED);
      const session = new DocumentSession(saved.doc_id, this.#backend);
      try {
        await session.load();
        if (session.buffer !== saved.draft_html) throw new Error(SECTION_REOPEN_CHANGED);
        this.unchanged(moment, SECTION_REOPEN_CHANGED);
      } catch (error) {
        session.dispose();
        throw error;
      }
      moment.session.dispose();
      this.#stored = saved;
      this.patch({
        page: saved,
        session,
        persistedRevision: saved.draft_revision,
        saveError: null,
        status: recovered ? STATUS_RECOVERED : STATUS_SAVED,
      });
      this.rememberPage(saved);
    } catch (error) {
      this.patch({ saveError: errorMessage(error) });
      throw error;
    } finally {
      this.patch({ replacing: false });
    }
  }

  // ---- End ----

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.connection?.dispose();
    this.draft.detach();
    this.state.session?.dispose();
  }
}
