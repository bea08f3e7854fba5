// The website store: the one local page the workspace has open, its draft document's
// session, and the saves that keep the page record and the draft in step. Every save
// names the revision last saved and the vault the store was made for, so a page changed
// elsewhere, or a switched vault, is refused instead of written over.
import type { ReferenceBackend } from '../backend/areas/references';
import type { WebsiteBackend } from '../backend/areas/website';
import type {
  OrvaneBrandContext,
  OrvaneRemotePage,
  WebsiteAssetFetch,
  WebsiteDesignPackage,
  WebsiteFetch,
  WebsitePage,
  WebsiteSummary,
} from '../backend/types';
import type { CanvasStore } from '../canvas/CanvasStore';
import { DocumentSession, type SessionBackend } from '../document/DocumentSession';
import { readText, writeText } from '../editor/document';
import { isGeneratedImagePath } from '../editor/rules';
import { randomUuid } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { sortedJson } from '../lib/json';
import { Store } from '../lib/store';
import {
  captureDesign,
  emptyPackage,
  embedGeneratedImages,
  INTERNAL_ASSET_ORIGIN,
  isProperDataUrl,
  MAX_PACKAGE_BYTES,
  MAX_RESOURCES,
  MAX_SHEET_BYTES,
  MAX_STYLESHEETS,
  needsRepair,
  newPageInput,
  normalizeUrl,
  packageBytes,
  type AssetFetch,
} from './capture';
import { applyDraft, bumpRevision, newPageRecord } from './model';
import { OrvaneWorkspaceStore, type OrvaneWorkspaceBackend } from '../orvane/orvane';
import { RemotePages, type RemoteBinding, type RemoteSource, type RemoteState } from './remote';
import type { Skill } from './review/analysis';
import { ReviewRuns } from './review/runs';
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

export const WORKSPACE_CHANGED = 'The website workspace changed. Reopen the page.';
export const DRAFT_CONFLICT = 'This draft changed on disk. Resolve the document conflict before saving.';
export const DRAFT_STILL_SAVING = 'The draft is still saving. Try again.';
export const STRUCTURE_STALE = 'The page changed while reviewing this section. Review the frame again.';
export const IMAGES_CHANGED = 'The workspace changed while preparing the section images. Reopen the page.';
export const SECTION_SAVE_CHANGED = 'The workspace changed while saving the section. Reopen the page.';
export const SECTION_REOPEN_CHANGED = 'The saved page changed while reopening its section. Reopen the page.';
export const CAPTURE_CHANGED = 'The page changed during asset capture. Capture assets again.';
export const ASSETS_BUSY = 'Page assets are already being applied. Try again.';
export const ASSETS_TOO_BIG =
  'The refreshed page and its images exceed the saved preview limits. The previous preview has been kept.';
export const ASSETS_STILL_MISSING =
  'Some page assets are still unavailable. Your saved draft and available preview have been kept. Retry when you are online.';

export const STATUS_UNSAVED = 'Unsaved changes';
export const STATUS_SAVED = 'Saved locally';
export const STATUS_RECOVERED = 'Saved locally · recovered interrupted replacement';
export const STATUS_FAILED = 'Save failed';
export const STATUS_CAPTURING = 'Capturing page assets…';

export const captureFailedWarning = (error: string) => `Asset capture did not finish: ${error}. Capture assets to retry.`;

export interface WebsiteStoreState extends RemoteState {
  page: WebsitePage | null;
  // The session of the page's draft document.
  session: DocumentSession | null;
  // The revision last saved.
  persistedRevision: number | null;
  inventory: readonly WebsiteSummary[];
  busy: boolean;
  // The skill under analysis, or null.
  running: string | null;
  // What the last review run came to, or null.
  reviewStatus: string | null;
  // The workspace error.
  error: string | null;
  status: string;
  // A save is queued or running.
  saving: boolean;
  saveError: string | null;
  // A structure replacement is being saved: the draft must not be synced meanwhile.
  replacing: boolean;
  // A refreshed design package is being applied.
  applyingAssets: boolean;
  repairing: boolean;
  repairError: string | null;
}

export type WebsiteStoreBackend = Pick<
  WebsiteBackend,
  'websiteList' | 'websiteRead' | 'websiteSave' | 'websiteFetch' | 'websiteAssetFetch'
> &
  Pick<ReferenceBackend, 'readAsset'> &
  SessionBackend;

// The instruction a request of one of the page's section frames carries, or null.
export type SectionInstruction = (page: WebsitePage, frameId: string) => string | null;

export interface WebsiteStoreOptions {
  backend: WebsiteStoreBackend;
  // The vault open now.
  vaultPath(): string | null;
  // The canvas of a document (the page's draft document here).
  canvasOf?(documentId: string): CanvasStore;
  // The Orvane service, for the workspace's connection (none: no connection).
  orvane?: OrvaneWorkspaceBackend;
  // The unsaved texts recovered from the vault's journal.
  recovery?: PageRecovery;
}

// The recovered journal entries of the open vault, by document id.
export interface PageRecovery {
  recoveredFor(id: string): { buffer: string } | undefined;
  dropRecovered(id: string): void;
  subscribe(listener: () => void): () => void;
}

function summaryOf(page: WebsitePage): WebsiteSummary {
  const { id, url, title, doc_id, draft_revision, updated_at } = page;
  return { id, url, title, doc_id, draft_revision, updated_at };
}

// The draft as the text editor writes it: parsed and serialised in the document's format.
export function normalizeDraft(docId: string, html: string): string {
  const { doc, meta } = readText(docId, html);
  return writeText(docId, doc, meta);
}

// The same record in every field but `updated_at`.
export function samePageRecord(a: WebsitePage, b: WebsitePage): boolean {
  const { updated_at: _a, ...left } = a;
  const { updated_at: _b, ...right } = b;
  return sortedJson(left) === sortedJson(right);
}

// What the workspace has open, told apart from what it had: a step that awaited must
// find the same page, session and epoch before it changes anything.
interface Moment {
  pageId: string;
  session: DocumentSession;
  epoch: number;
}

export class WebsiteStore extends Store<WebsiteStoreState> {
  // The vault the store was made for; every step checks it is still open.
  readonly expectedVault: string | null;
  readonly #backend: WebsiteStoreBackend;
  readonly #options: WebsiteStoreOptions;
  // Raised whenever another page is opened.
  #epoch = 0;
  // Every save is queued behind this, whether the earlier ones succeeded or not.
  #chain: Promise<void> = Promise.resolve();
  #pendingSaves = 0;
  #disposed = false;
  // Pages ("<id>:<source hash>") whose assets were repaired, or captured, already.
  readonly #repaired = new Set<string>();
  #canvas: CanvasStore | null = null;
  // Hands the text editor's unpushed typing to the session (set by the screen).
  #flushEditor: (() => void) | null = null;
  #sectionInstruction: SectionInstruction | null = (page, frameId) =>
    sectionFrameOf(page, frameId) ? SECTION_INSTRUCTION : null;
  // The Orvane workspace store, with what the page download needs; made with the store
  // when an Orvane service is given, and disposed with it.
  connection: OrvaneWorkspaceStore | null = null;
  readonly #remote: RemotePages;
  readonly #review: ReviewRuns;

  constructor(options: WebsiteStoreOptions) {
    super({
      page: null,
      session: null,
      persistedRevision: null,
      inventory: [],
      busy: false,
      running: null,
      reviewStatus: null,
      error: null,
      status: '',
      saving: false,
      saveError: null,
      replacing: false,
      applyingAssets: false,
      repairing: false,
      repairError: null,
      downloads: null,
      remoteChoice: null,
    });
    this.#options = options;
    this.#backend = options.backend;
    this.#remote = new RemotePages(this, this.#backend, (change) => this.patch(change));
    const store = this;
    this.#review = new ReviewRuns({
      get page() {
        return store.state.page;
      },
      get session() {
        return store.state.session;
      },
      get epoch() {
        return store.#epoch;
      },
      get canvas() {
        return store.#canvas;
      },
      get running() {
        return store.state.running;
      },
      connectionGeneration: () => this.connection?.state.generation ?? 0,
      assertCurrent: () => this.assertCurrent(),
      setPage: (page) => this.patch({ page }),
      save: () => this.save(),
      articleText: () => this.articleText(),
      setRunning: (running) => this.patch({ running }),
      setReviewStatus: (reviewStatus) => this.patch({ reviewStatus }),
    });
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

  // The canvas of the open page's draft document, or null.
  get canvas(): CanvasStore | null {
    return this.#canvas;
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

  // ---- Hooks ----

  setEditorFlush(flush: (() => void) | null): void {
    this.#flushEditor = flush;
  }

  setSectionInstruction(hook: SectionInstruction | null): void {
    this.#sectionInstruction = hook;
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

  // ---- Currency ----

  // Fails unless the store is alive and its vault is still the open one.
  assertCurrent(): void {
    if (this.#disposed || this.#options.vaultPath() !== this.expectedVault) throw new Error(WORKSPACE_CHANGED);
  }

  #moment(): Moment | null {
    const { page, session } = this.state;
    return page && session ? { pageId: page.id, session, epoch: this.#epoch } : null;
  }

  #unchanged(moment: Moment, message: string): void {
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
    this.patch({
      remoteChoice: null,
      reviewStatus: null,
      page,
      session,
      persistedRevision: page.draft_revision,
      saveError: null,
      repairError: null,
      status: STATUS_SAVED,
    });
    old?.dispose();
    this.#attachCanvas(page);
    this.rememberPage(page);
    // A journal entry that holds nothing beyond the page's own text is no recovery.
    const entry = this.#options.recovery?.recoveredFor(page.doc_id);
    if (entry && (entry.buffer === session.buffer || entry.buffer === page.draft_html)) {
      this.#options.recovery!.dropRecovered(page.doc_id);
    }
    await this.save(false);
  }

  // Unsaved text of the open page recovered from the journal, to offer back.
  get recovered(): string | null {
    const { page, session } = this.state;
    if (!page || !session) return null;
    const entry = this.#options.recovery?.recoveredFor(page.doc_id);
    return entry && entry.buffer !== session.buffer && entry.buffer !== page.draft_html ? entry.buffer : null;
  }

  get recovery(): PageRecovery | null {
    return this.#options.recovery ?? null;
  }

  // The recovered text replaces the draft's (and is saved); or the offer is dropped.
  restoreRecovered(): void {
    const text = this.recovered;
    const { page, session } = this.state;
    if (text === null || !page || !session) return;
    this.#options.recovery!.dropRecovered(page.doc_id);
    session.edit(text);
    this.sync();
  }

  dismissRecovered(): void {
    const page = this.state.page;
    if (page) this.#options.recovery?.dropRecovered(page.doc_id);
  }

  #attachCanvas(page: WebsitePage): void {
    this.#detachCanvas();
    const canvas = this.#options.canvasOf?.(page.doc_id) ?? null;
    this.#canvas = canvas;
    if (!canvas) return;
    canvas.setArticleSource(() => this.articleText());
    canvas.setFrameInstruction((frameId) => {
      const current = this.state.page;
      return current && this.#sectionInstruction ? this.#sectionInstruction(current, frameId) : null;
    });
    void canvas.load();
  }

  #detachCanvas(): void {
    this.#canvas?.setArticleSource(null);
    this.#canvas?.setFrameInstruction(null);
    this.#canvas = null;
  }

  // The draft's latest text, typing not yet pushed included.
  articleText(): string | null {
    this.#flushEditor?.();
    return this.state.session?.buffer ?? null;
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
    try {
      await session.saveSettled();
    } catch (error) {
      throw this.#failed(errorMessage(error));
    }
    const s = session.state;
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
    try {
      saved = await this.#backend.websiteSave(structuredClone(current), this.state.persistedRevision, this.expectedVault);
    } catch (error) {
      throw this.#failed(errorMessage(error));
    }
    if (this.state.session !== session) return;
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
  async commitStructure(next: WebsitePage): Promise<void> {
    this.assertCurrent();
    await this.save(false);
    this.sync();
    await this.#queue(() => this.#commit(next));
  }

  async #commit(next: WebsitePage): Promise<void> {
    this.assertCurrent();
    const { page } = this.state;
    const moment = this.#moment();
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
      this.#unchanged(moment, IMAGES_CHANGED);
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
      this.#unchanged(moment, SECTION_SAVE_CHANGED);
      const session = new DocumentSession(saved.doc_id, this.#backend);
      try {
        await session.load();
        if (session.buffer !== saved.draft_html) throw new Error(SECTION_REOPEN_CHANGED);
        this.#unchanged(moment, SECTION_REOPEN_CHANGED);
      } catch (error) {
        session.dispose();
        throw error;
      }
      moment.session.dispose();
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

  // ---- Sections ----

  // Sends the open page's section to a new frame of the page's canvas, bound to it in the
  // page record, and shows the frame maximised. Gives the frame's id.
  async sendSection(sectionId: string): Promise<string> {
    this.assertCurrent();
    if (!this.state.page) throw new Error(NO_PAGE_OPEN);
    await this.save(false);
    this.sync();
    const { page } = this.state;
    const moment = this.#moment();
    const canvas = this.#canvas;
    if (!page || !moment || !canvas) throw new Error(NO_PAGE_OPEN);
    const section = selectSection(page, sectionId);
    if ((page.section_frames?.length ?? 0) >= MAX_SECTION_FRAMES) throw new Error(TOO_MANY_FRAMES);
    const frame = await canvas.create(seedText(section));
    await canvas.rename(frame.id, section.label);
    this.#unchanged(moment, CHANGED_WHILE_CREATING);
    const now = this.state.page!;
    if (now.draft_revision !== page.draft_revision || this.#canvas !== canvas) throw new Error(CHANGED_WHILE_CREATING);
    this.patch({ page: bindSectionFrame(now, frame.id, section) });
    await this.save(false);
    canvas.reveal(frame.id);
    canvas.maximize(frame.id);
    return frame.id;
  }

  // ---- Import and capture ----

  // A new blank page, saved and opened.
  createPage(): Promise<WebsitePage> {
    return this.importPage(newPageInput());
  }

  // A page from an address: the open page is saved first, then the page is fetched.
  async importUrl(text: string): Promise<WebsitePage> {
    const url = normalizeUrl(text);
    this.assertCurrent();
    await this.save(false);
    const fetched = await this.#backend.websiteFetch(url.href);
    return this.importPage(fetched);
  }

  // Captures the page from its HTML, saves it as a new page and opens it.
  async importPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage> {
    const saved = await this.captureLocalPage(input, binding);
    await this.prepare(saved);
    return saved;
  }

  // A new page record with its design captured, saved; the open page stays as it is.
  async captureLocalPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage> {
    this.assertCurrent();
    const page = await newPageRecord(input, randomUuid());
    this.patch({ status: STATUS_CAPTURING });
    let design: WebsiteDesignPackage;
    try {
      design = await captureDesign(input.html, input.url, this.#assetFetch());
    } catch (error) {
      design = emptyPackage(Date.now(), [captureFailedWarning(errorMessage(error))]);
    }
    this.#repaired.add(`${page.id}:${page.source_hash}`);
    const record: WebsitePage = {
      ...page,
      design,
      ...(binding ? { remote: binding } : {}),
      draft_html: normalizeDraft(page.doc_id, page.draft_html),
    };
    this.assertCurrent();
    return this.#backend.websiteSave(record, null, this.expectedVault);
  }

  #assetFetch(fallback?: WebsiteDesignPackage): AssetFetch {
    return async (url) => {
      try {
        return await this.#backend.websiteAssetFetch(url);
      } catch (error) {
        const kept = fallback?.assets.find((asset) => asset.url === url && isProperDataUrl(asset.data_url, asset.mime_type));
        if (!kept) throw error;
        return { url, mime_type: kept.mime_type, data_base64: kept.data_url.slice(kept.data_url.indexOf(',') + 1) };
      }
    };
  }

  // Captures the open page's design again, keeping what the new capture lacks, and saves
  // it once `flush` (saving everything typed) has run.
  async captureAssets(flush: () => Promise<void>): Promise<void> {
    this.assertCurrent();
    const { page } = this.state;
    const moment = this.#moment();
    if (!page || !moment) return;
    const revision = page.draft_revision;
    const stillSame = () => {
      this.#unchanged(moment, CAPTURE_CHANGED);
      if (this.state.page!.draft_revision !== revision) throw new Error(CAPTURE_CHANGED);
    };
    this.patch({ status: STATUS_CAPTURING });
    const old = page.design;
    const fresh = await captureDesign(page.original_html, page.url, this.#assetFetch(old));
    const design = old ? keepPrevious(fresh, old) : fresh;
    const withImages = await embedGeneratedImages(
      { ...page, design },
      page.draft_source_html ?? page.original_html,
      (path) => this.#backend.readAsset(path),
    );
    stillSame();
    if (this.state.applyingAssets) throw new Error(ASSETS_BUSY);
    this.patch({ applyingAssets: true });
    try {
      await flush();
      this.#unchanged(moment, CAPTURE_CHANGED);
      const next = withImages.design!;
      if (
        next.assets.length > MAX_RESOURCES ||
        next.stylesheets.length > MAX_STYLESHEETS ||
        packageBytes(next) > MAX_PACKAGE_BYTES
      ) {
        throw new Error(ASSETS_TOO_BIG);
      }
      const before = this.state.page!;
      const installed = { ...before, design: next };
      this.patch({ page: installed });
      try {
        await this.save(true);
      } catch (error) {
        if (this.state.page === installed) this.patch({ page: { ...installed, design: before.design } });
        throw error;
      }
    } finally {
      this.patch({ applyingAssets: false });
    }
  }

  // Once per page and source in this workspace: captures the design again when the saved
  // one lacks something.
  async repairAssetsIfNeeded(flush: () => Promise<void>): Promise<void> {
    const page = this.state.page;
    if (!page) return;
    const key = `${page.id}:${page.source_hash}`;
    if (this.#repaired.has(key)) return;
    this.#repaired.add(key);
    if (!needsRepair(page)) return;
    this.patch({ repairing: true, repairError: null });
    try {
      await this.captureAssets(flush);
      const now = this.state.page;
      if (now && needsRepair(now)) this.patch({ repairError: ASSETS_STILL_MISSING });
    } catch (error) {
      this.patch({ repairError: errorMessage(error) });
    } finally {
      this.patch({ repairing: false });
    }
  }

  // ---- Remote pages ----

  // The remote page chosen for the open page when its source changed, or null; dropped
  // when another page opens.
  get remoteChoice() {
    return this.state.remoteChoice;
  }

  get downloading(): boolean {
    return this.#remote.downloading;
  }

  downloadRemotePages(ids: readonly string[]): Promise<void> {
    return this.#remote.downloadRemotePages(ids);
  }

  openRemote(pageId: string): Promise<void> {
    return this.#remote.openRemote(pageId);
  }

  newRemoteSnapshot(): Promise<void> {
    return this.#remote.newRemoteSnapshot();
  }

  openExistingDraft(): Promise<void> {
    return this.#remote.openExistingDraft();
  }

  cancelRemoteChoice(): void {
    this.#remote.cancelRemoteChoice();
  }

  selectContext(context: OrvaneBrandContext, itemIds: readonly string[]): void {
    this.#remote.selectContext(context, itemIds);
  }

  remoteSource(page: OrvaneRemotePage, guard: () => void): Promise<RemoteSource> {
    return this.#remote.remoteSource(page, guard);
  }

  // A stored image of the vault (a section preview's generated images).
  readAsset(path: string): Promise<Uint8Array> {
    return this.#backend.readAsset(path);
  }

  // One public asset, checked by the back end (the page information's image preview).
  fetchAsset(url: string): Promise<WebsiteAssetFetch> {
    return this.#backend.websiteAssetFetch(url);
  }

  // ---- Review ----

  // Asks a running analysis to stop.
  get cancelRequested(): boolean {
    return this.#review.cancelRequested;
  }

  ensureAnalysisFrame(skill: Skill): Promise<string> {
    return this.#review.ensureAnalysisFrame(skill);
  }

  run(skill: Skill, flush: () => Promise<void>): Promise<void> {
    return this.#review.run(skill, flush);
  }

  cancel(): Promise<void> {
    return this.#review.cancel();
  }

  accepted(id: string): WebsitePage {
    return this.#review.accepted(id);
  }

  undoAccepted(id: string): WebsitePage {
    return this.#review.undoAccepted(id);
  }

  reject(id: string): void {
    this.#review.reject(id);
  }

  // ---- End ----

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.connection?.dispose();
    this.#detachCanvas();
    this.state.session?.dispose();
  }
}

// The new package with what the previous one had and the new capture lacks: proper data
// URLs (stored generated images only as PNGs), and style sheets with text.
function keepPrevious(fresh: WebsiteDesignPackage, old: WebsiteDesignPackage): WebsiteDesignPackage {
  const assets = [...fresh.assets];
  for (const asset of old.assets) {
    if (assets.some((kept) => kept.url === asset.url)) continue;
    if (!isProperDataUrl(asset.data_url, asset.mime_type)) continue;
    if (asset.url.startsWith(INTERNAL_ASSET_ORIGIN)) {
      const path = asset.url.slice(INTERNAL_ASSET_ORIGIN.length);
      if (!isGeneratedImagePath(path) || asset.mime_type !== 'image/png') continue;
    }
    assets.push(asset);
  }
  const stylesheets = [...fresh.stylesheets];
  for (const sheet of old.stylesheets) {
    if (sheet.css === '' || new TextEncoder().encode(sheet.css).length > MAX_SHEET_BYTES) continue;
    const at = stylesheets.findIndex((kept) => kept.url === sheet.url);
    if (at < 0) stylesheets.push(sheet);
    else if (stylesheets[at]!.css === '') stylesheets[at] = sheet;
  }
  return { ...fresh, assets, stylesheets };
}
