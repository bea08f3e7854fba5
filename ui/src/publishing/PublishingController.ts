// The publishing controller of one document in one vault: it drives the delivery of the
// document as a website article through Orvane (connect, choose the website, prepare a
// private draft with its images and a preview, review, publish, watch the operation,
// recover an unknown outcome, the seven-day follow-up) and holds what the back end
// confirmed. One step runs at a time; a step called meanwhile is ignored. Each step
// raises the generation, and a reply that arrives after the generation moved on (a
// cancel, or disposal) is dropped.
import type { OrvaneBackend, OrvaneConnectionStatus, OrvaneSite, OrvaneSiteList } from '../backend/areas/orvane';
import type { PublishingBackend } from '../backend/areas/publishing';
import type { ArticleTarget, DeliveryContext, PublicationBinding, PublishingCapabilities } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import { Store } from '../lib/store';
import { EMPTY_FORM, replaceImageAddresses, type ArticleContent, type ArticleForm } from './article';
import { filledForm, formIdentityOf, metadataDiffers } from './form';
import {
  isTerminal,
  type DraftAction,
  type DraftRecord,
  type DraftRevision,
  type FollowUpRecord,
  type OperationRecord,
  type PreviewPackage,
  type PreviewRecord,
  type ReviewRecord,
  type UploadReceipt,
} from './records';

export type PublishingControllerBackend = PublishingBackend &
  Pick<OrvaneBackend, 'orvaneStatus' | 'orvaneConnect' | 'orvaneCancel' | 'orvaneSites'>;

export type ErrorAction = 'connect' | 'reconnect' | 'enable-delivery';

// The action a failure's message asks for, by the delivery error's code: a missing
// connection that the message asks to connect (not one to reopen), or a missing scope.
export function errorActionOf(error: unknown): ErrorAction | null {
  const code = typeof error === 'object' && error !== null && 'code' in error ? error.code : null;
  const message = errorMessage(error);
  if (code === 'SCOPE_REQUIRED') return 'enable-delivery';
  if (code !== 'NOT_CONNECTED') return null;
  if (/\bReconnect\b/.test(message)) return 'reconnect';
  return /\bConnect\b/.test(message) ? 'connect' : null;
}

// What `prepare` sends: the document as it was saved, converted into the article.
export interface DocumentSnapshot {
  document_id: string;
  document_hash: string;
  article_content: ArticleContent;
  referenced_asset_paths: string[];
  conversions: string[];
}

export interface PublishingControllerOptions {
  backend: PublishingControllerBackend;
  documentId: string;
  vaultPath: string;
  snapshot: (form: ArticleForm) => Promise<DocumentSnapshot>;
  savedHash: () => string | null;
  dirty: () => boolean;
  flush: () => void;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

export interface PublishingState {
  capabilities: PublishingCapabilities | null;
  sites: OrvaneSite[];
  target: ArticleTarget | null;
  context: DeliveryContext | null;
  draft: DraftRevision | null;
  record: DraftRecord | null;
  preview: PreviewRecord | null;
  package: PreviewPackage | null;
  review: ReviewRecord | null;
  operation: OperationRecord | null;
  followUp: FollowUpRecord | null;
  // The running step's label.
  busy: string | null;
  error: string | null;
  // What the error asks the writer to do, offered beside it: sign in to Orvane
  // ('connect', or 'reconnect' after the authorization expired) or give delivery access.
  errorAction: ErrorAction | null;
  conversions: string[];
  lastUploadedHash: string | null;
  pollingPaused: boolean;
  initialized: boolean;
  metadataDirty: boolean;
  // A request was sent whose outcome is not known.
  uncertainOperation: boolean;
  preparing: boolean;
  stopRequested: boolean;
  form: ArticleForm;
  formIdentity: string;
  reviewer: string;
  connectionStatus: OrvaneConnectionStatus | null;
  reviewComment: string;
}

export const CHECKING_ACCESS = 'Checking publishing access…';
export const OPENING_CONNECTION = 'Opening your Orvane connection…';
export const WAITING_PERMISSION = 'Waiting for Orvane permission…';
export const CANCELLING_CONNECTION = 'Cancelling connection…';
export const LOADING_SITE = 'Loading website settings…';
export const SAVING_ARTICLE = 'Saving the selected article…';
export const PREPARING_DRAFT = 'Preparing the shared draft…';
export const SAVING_REVISION = 'Saving the complete article revision…';
export const BUILDING_PREVIEW = 'Building the website preview…';
export const SUBMITTING = 'Sending this revision for review…';
export const DECIDING = 'Recording your review…';
export const STARTING = 'Starting publication…';
export const REFRESHING = 'Refreshing publication status…';
export const RECOVERING_PENDING = 'Recovering the pending publication…';
export const CANCELLING = 'Checking cancellation and any website effects…';
export const RECOVERING = 'Preparing a recovery revision for review…';
export const FOLLOW_UP = 'Updating the seven-day follow-up…';
export const CHECKING_PAGE = 'Checking the published page…';
export const PUBLISHING = 'Publishing this approved revision…';
export const uploading = (i: number, n: number) => `Uploading image ${i} of ${n}…`;

export const KEYCHAIN_MATCH = 'Orvane Keychain unavailable';
export const KEYCHAIN_TEXT =
  'macOS could not open your saved Orvane connection. Try again and allow Quillo to access it if macOS asks. Your local article is unchanged.';
export const SITES_REPEATED = 'The website list could not finish loading. Try again.';
export const CONNECTION_UNFINISHED = 'Connection did not finish. Try connecting again.';
export const ORGANIZATION_CHANGED = 'The connected organization changed. Refresh publishing access.';
export const OTHER_WORKSPACE = 'The draft belongs to another workspace.';
export const PREVIEW_CHANGED = 'The preview changed. Prepare it again before reviewing.';
export const STOPPED =
  'Preparation stopped. Your local article is safe. Any completed uploads remain in the private Orvane draft; nothing was published.';
export const UNRESOLVED = 'Resolve the pending publication before preparing another revision.';
export const NEEDS_BRIDGE = 'This website needs a supported Orvane WordPress bridge before it can prepare articles.';
export const DOCUMENT_CHANGED = 'The active document changed.';
export const IMAGE_UNVERIFIED = 'An image could not be verified. Your article remains local.';
export const PREVIEW_UNAVAILABLE = 'The website preview is unavailable. Prepare it again; your local article is safe.';
export const PREPARE_FIRST = 'Prepare the latest article before requesting review.';
export const NOT_YOUR_REVIEW = 'This revision is not available for your review.';
export const RECEIPT_FIRST = 'Refresh the publication receipt before preparing recovery.';
export const CHOOSE_WEBSITE = 'Choose a website first.';

const CONNECTION_WAIT_MS = 15 * 60 * 1000;
const CONNECTION_POLL_MS = 750;
const POLL_WINDOW_MS = 60_000;
const PREVIEW_POLL_MS = 1000;
const OPERATION_POLL_MAX_MS = 5000;
const MAX_SITES = 1000;

// The text shown for a failure: its message, with the keyring's in this platform's words.
export function failureText(error: unknown): string {
  const message = errorMessage(error);
  return message.includes(KEYCHAIN_MATCH) ? platformText(KEYCHAIN_TEXT) : message;
}

// Thrown out of a step whose generation is no longer current: nothing more is kept.
class Superseded extends Error {}

const waitFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const INITIAL: PublishingState = {
  capabilities: null,
  sites: [],
  target: null,
  context: null,
  draft: null,
  record: null,
  preview: null,
  package: null,
  review: null,
  operation: null,
  followUp: null,
  busy: null,
  error: null,
  errorAction: null,
  conversions: [],
  lastUploadedHash: null,
  pollingPaused: false,
  initialized: false,
  metadataDirty: false,
  uncertainOperation: false,
  preparing: false,
  stopRequested: false,
  form: EMPTY_FORM,
  formIdentity: '',
  reviewer: '',
  connectionStatus: null,
  reviewComment: '',
};

export class PublishingController extends Store<PublishingState> {
  readonly documentId: string;
  readonly vaultPath: string;
  readonly #backend: PublishingControllerBackend;
  readonly #options: PublishingControllerOptions;
  readonly #sleep: (ms: number) => Promise<void>;
  readonly #now: () => number;
  #generation = 0;
  #disposed = false;
  // A step's body is running (busy may have been cleared by a cancel meanwhile).
  #running = false;

  constructor(options: PublishingControllerOptions) {
    super(INITIAL);
    this.#options = options;
    this.#backend = options.backend;
    this.documentId = options.documentId;
    this.vaultPath = options.vaultPath;
    this.#sleep = options.sleep ?? waitFor;
    this.#now = options.now ?? Date.now;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  // ---- Derived values ----

  get diverged(): boolean {
    const { draft, metadataDirty, lastUploadedHash } = this.state;
    return draft !== null && (metadataDirty || this.#options.dirty() || lastUploadedHash !== this.#options.savedHash());
  }

  get canPublish(): boolean {
    return this.state.busy === null && this.#publishable();
  }

  // Everything publishing needs but an idle controller.
  #publishable(): boolean {
    const { uncertainOperation, capabilities, review, preview, draft, operation } = this.state;
    if (uncertainOperation || this.diverged || !capabilities?.features.publish.enabled) return false;
    if (!draft || !review || review.decision !== 'approve' || review.revision_id !== draft.revision_id) return false;
    if (!preview || preview.status !== 'ready' || review.fingerprint !== preview.fingerprint) return false;
    const expires = Date.parse(preview.expires_at);
    if (!(expires > this.#now())) return false;
    if (!operation) return true;
    return (
      isTerminal(operation) &&
      (operation.revision_id !== draft.revision_id || (operation.cms_committed === false && operation.media_effects === 'none'))
    );
  }

  get canDecide(): boolean {
    const { capabilities, review } = this.state;
    return (
      capabilities?.features.review.enabled === true &&
      review?.decision === 'pending' &&
      review.reviewer_id === capabilities.actor_id
    );
  }

  // ---- The form, as the panel edits it ----

  setForm(change: Partial<ArticleForm>): void {
    const form = { ...this.state.form, ...change };
    this.patch({ form, metadataDirty: metadataDiffers(form, this.state.draft?.content) });
  }

  // Fills the form when the target or draft revision it belongs to changed, unless it
  // holds unsent edits for the same target.
  syncForm(documentTitle: string): void {
    const { target, draft, formIdentity, metadataDirty } = this.state;
    const identity = formIdentityOf(target, draft);
    if (identity === formIdentity) return;
    if (metadataDirty && target && formIdentity.startsWith(`${target.publish_target_id}:`)) {
      this.patch({ formIdentity: identity });
      return;
    }
    const form = filledForm(draft?.content, documentTitle, target);
    this.patch({ formIdentity: identity, form, reviewer: '', metadataDirty: metadataDiffers(form, draft?.content) });
  }

  setReviewer(reviewer: string): void {
    this.patch({ reviewer });
  }

  setReviewComment(reviewComment: string): void {
    this.patch({ reviewComment });
  }

  // ---- Steps ----

  load(): Promise<void> {
    return this.#step(CHECKING_ACCESS, (g) => this.#loadAccess(g));
  }

  continueWithOrvane(): Promise<void> {
    return this.#step(OPENING_CONNECTION, async (g) => {
      const status = await this.#ask(g, this.#backend.orvaneStatus());
      this.patch({ connectionStatus: status });
      if (status.kind === 'disconnected' || status.kind === 'expired') {
        await this.#enableDelivery(g);
        return;
      }
      await this.#waitForConnection(g, status);
      await this.#loadAccess(g);
    });
  }

  connect(): Promise<void> {
    return this.#step(WAITING_PERMISSION, (g) => this.#enableDelivery(g));
  }

  // The Orvane sign-in itself (as the Orvane panel runs it), then the access again.
  signIn(): Promise<void> {
    return this.#step(WAITING_PERMISSION, async (g) => {
      const status = await this.#ask(g, this.#backend.orvaneConnect());
      await this.#waitForConnection(g, status);
      await this.#loadAccess(g);
    });
  }

  cancelConnection(): Promise<void> {
    if (this.#disposed || this.state.connectionStatus?.kind !== 'authorizing') return Promise.resolve();
    this.#interrupt();
    return this.#step(CANCELLING_CONNECTION, async (g) => {
      const status = await this.#ask(g, this.#backend.orvaneCancel());
      this.patch({ connectionStatus: status });
    });
  }

  selectSite(siteId: string): Promise<void> {
    return this.#step(LOADING_SITE, async (g) => {
      const target = await this.#ask(g, this.#backend.publishingTarget({ site_id: siteId }));
      if (target.organization_id !== this.state.capabilities?.organization_id) throw new Error(ORGANIZATION_CHANGED);
      this.patch({
        target,
        context: {
          expected_vault: this.vaultPath,
          document_id: this.documentId,
          document_hash: this.#options.savedHash() ?? '',
          site_id: siteId,
          publish_target_id: target.publish_target_id,
        },
        draft: null,
        record: null,
        preview: null,
        package: null,
        review: null,
        operation: null,
        followUp: null,
        lastUploadedHash: null,
        conversions: [],
        uncertainOperation: false,
        pollingPaused: false,
      });
      this.#draftChanged();
      const binding = await this.#readBinding(g);
      if (binding?.draft_id) await this.#readDraft(g, binding.draft_id);
      if (binding?.operation_id) {
        const operation = await this.#call<OperationRecord>(g, 'publishingOperation', { operation_id: binding.operation_id });
        this.patch({ operation });
      }
      if (this.state.draft) await this.#followUpIfCommitted(g);
    });
  }

  prepare(form: ArticleForm): Promise<void> {
    return this.#step(SAVING_ARTICLE, async (g) => {
      this.patch({ preparing: true, stopRequested: false });
      try {
        await this.#prepare(g, form);
      } finally {
        if (this.#current(g)) this.patch({ preparing: false, stopRequested: false });
      }
    });
  }

  stopPreparing(): void {
    if (this.state.preparing) this.patch({ stopRequested: true });
  }

  submit(reviewerId: string): Promise<void> {
    return this.#step(SUBMITTING, async (g) => {
      const { draft, preview } = this.state;
      if (!draft || !preview || this.diverged) throw new Error(PREPARE_FIRST);
      const review = await this.#call<ReviewRecord>(g, 'publishingSubmit', {
        draft_id: draft.draft_id,
        revision_id: draft.revision_id,
        preview_id: preview.preview_id,
        reviewer_id: reviewerId,
      });
      this.patch({ review });
    });
  }

  decide(decision: 'approve' | 'request_changes', comment: string): Promise<void> {
    return this.#step(DECIDING, async (g) => {
      const { draft, preview } = this.state;
      if (!this.canDecide || !draft || !preview || this.diverged) throw new Error(NOT_YOUR_REVIEW);
      const review = await this.#call<ReviewRecord>(g, 'publishingDecide', {
        draft_id: draft.draft_id,
        revision_id: draft.revision_id,
        preview_id: preview.preview_id,
        fingerprint: preview.fingerprint,
        decision,
        comment,
      });
      this.patch({ review, reviewComment: '' });
    });
  }

  async publish(): Promise<void> {
    if (this.#running || this.#disposed) return;
    this.#options.flush();
    return this.#step(STARTING, async (g) => {
      if (!this.#publishable()) return;
      const { draft, preview, review } = this.state;
      const request = {
        draft_id: draft!.draft_id,
        revision_id: draft!.revision_id,
        preview_id: preview!.preview_id,
        approval_id: review!.review_id,
        fingerprint: preview!.fingerprint,
      };
      this.patch({ uncertainOperation: true, operation: null });
      const command = draft!.intent.action === 'publish' ? 'publishingStart' : 'publishingRestore';
      const operation = await this.#call<OperationRecord>(g, command, request);
      this.patch({ operation, uncertainOperation: false });
      await this.#pollOperation(g);
    });
  }

  refresh(): Promise<void> {
    return this.#step(REFRESHING, async (g) => {
      const binding = await this.#readBinding(g);
      if (this.state.uncertainOperation) {
        this.patch({ busy: RECOVERING_PENDING });
        const operation = await this.#ask(g, this.#backend.publishingResumePending({ context: this.#context() }));
        this.patch({ operation: operation as OperationRecord, uncertainOperation: false });
      }
      const draftId = this.state.draft?.draft_id ?? binding?.draft_id;
      if (draftId) await this.#readDraft(g, draftId);
      const { operation, preview } = this.state;
      if (operation && !isTerminal(operation)) await this.#pollOperation(g);
      else if (preview?.status === 'building') await this.#pollPreview(g, false);
      await this.#followUpIfCommitted(g);
    });
  }

  cancel(): Promise<void> {
    const operation = this.state.operation;
    if (this.#disposed || !operation) return Promise.resolve();
    this.#interrupt();
    return this.#step(CANCELLING, async (g) => {
      const cancelled = await this.#call<OperationRecord>(g, 'publishingCancel', { operation_id: operation.operation_id });
      this.patch({ operation: cancelled });
    });
  }

  recover(action: Exclude<DraftAction, 'publish'>): Promise<void> {
    return this.#step(RECOVERING, async (g) => {
      const { draft, operation } = this.state;
      if (!draft || !operation?.cms_committed || !operation.remote_revision) throw new Error(RECEIPT_FIRST);
      const revision = await this.#call<DraftRevision>(g, 'publishingRecoveryRevision', {
        draft_id: draft.draft_id,
        publication_id: operation.operation_id,
        expected_remote_revision: operation.remote_revision,
        action,
      });
      this.patch({ draft: revision, review: null, package: null });
      this.#draftChanged();
      await this.#preparePreview(g, false);
    });
  }

  setFollowUp(enabled?: boolean): Promise<void> {
    return this.#step(FOLLOW_UP, async (g) => {
      const draft = this.state.draft;
      if (!draft) return;
      const request = enabled === undefined ? { draft_id: draft.draft_id } : { draft_id: draft.draft_id, enabled };
      const followUp = await this.#call<FollowUpRecord>(g, 'publishingFollowUp', request);
      this.patch({ followUp });
    });
  }

  dispose(): void {
    this.#disposed = true;
    this.#generation++;
  }

  // ---- The step runner ----

  #current(generation: number): boolean {
    return !this.#disposed && generation === this.#generation;
  }

  // Invalidates the running step (its replies are dropped) and lets another begin.
  #interrupt(): void {
    if (!this.#running) return;
    this.#generation++;
    this.#running = false;
    this.patch({ busy: null, preparing: false, stopRequested: false });
  }

  async #step(label: string, body: (generation: number) => Promise<void>): Promise<void> {
    if (this.#running || this.#disposed) return;
    this.#running = true;
    const generation = ++this.#generation;
    this.patch({ busy: label, error: null, errorAction: null });
    try {
      await body(generation);
    } catch (error) {
      if (this.#current(generation) && !(error instanceof Superseded)) {
        this.patch({ error: failureText(error), errorAction: errorActionOf(error) });
      }
    } finally {
      if (this.#current(generation)) {
        this.#running = false;
        this.patch({ busy: null });
      }
    }
  }

  // The reply, unless the step was superseded while it was on its way.
  async #ask<T>(generation: number, reply: Promise<T>): Promise<T> {
    let value: T;
    try {
      value = await reply;
    } catch (error) {
      if (!this.#current(generation)) throw new Superseded();
      throw error;
    }
    if (!this.#current(generation)) throw new Superseded();
    return value;
  }

  async #pause(generation: number, ms: number): Promise<void> {
    await this.#ask(generation, this.#sleep(ms));
  }

  #context(): DeliveryContext {
    const context = this.state.context;
    if (!context) throw new Error(CHOOSE_WEBSITE);
    return { ...context };
  }

  #call<T>(generation: number, command: keyof PublishingBackend, request: unknown): Promise<T> {
    const context = this.#context();
    const operation = this.#backend[command] as (args: { context: DeliveryContext; request: unknown }) => Promise<unknown>;
    return this.#ask(generation, operation.call(this.#backend, { context, request }) as Promise<T>);
  }

  #stopCheck(): void {
    if (this.state.stopRequested) throw new Error(STOPPED);
  }

  #draftChanged(): void {
    this.patch({ metadataDirty: metadataDiffers(this.state.form, this.state.draft?.content) });
  }

  // ---- What the steps are made of ----

  async #loadAccess(g: number): Promise<void> {
    this.patch({ busy: CHECKING_ACCESS });
    const capabilities = await this.#ask(g, this.#backend.publishingCapabilities());
    this.patch({ capabilities });
    if (!capabilities.features.read.enabled) {
      this.patch({ initialized: true });
      return;
    }
    const sites: OrvaneSite[] = [];
    const seen = new Set<string>();
    let cursor: string | null = null;
    do {
      const page: OrvaneSiteList = await this.#ask(g, this.#backend.orvaneSites(cursor));
      sites.push(...page.sites);
      cursor = page.next_cursor ?? null;
      if (cursor !== null) {
        if (seen.has(cursor)) throw new Error(SITES_REPEATED);
        seen.add(cursor);
      }
    } while (cursor !== null && sites.length < MAX_SITES);
    this.patch({ sites: sites.slice(0, MAX_SITES), initialized: true });
  }

  async #enableDelivery(g: number): Promise<void> {
    this.patch({ busy: WAITING_PERMISSION });
    const status = await this.#ask(g, this.#backend.publishingEnableDelivery());
    await this.#waitForConnection(g, status);
    await this.#loadAccess(g);
  }

  async #waitForConnection(g: number, first: OrvaneConnectionStatus): Promise<void> {
    let status = first;
    this.patch({ connectionStatus: status });
    const deadline = this.#now() + CONNECTION_WAIT_MS;
    while (status.kind === 'authorizing' && this.#now() < deadline) {
      this.patch({
        busy:
          status.stage === 'workspace'
            ? 'Loading your Orvane workspace…'
            : status.stage === 'token_exchange'
              ? 'Completing the secure connection…'
              : WAITING_PERMISSION,
      });
      await this.#pause(g, CONNECTION_POLL_MS);
      status = await this.#ask(g, this.#backend.orvaneStatus());
      this.patch({ connectionStatus: status });
    }
    if (status.kind !== 'connected') throw new Error(status.error || CONNECTION_UNFINISHED);
  }

  async #readBinding(g: number): Promise<PublicationBinding | null> {
    const binding = await this.#ask(g, this.#backend.publishingBinding({ context: this.#context() }));
    this.patch({
      lastUploadedHash: binding?.last_uploaded_hash ?? null,
      uncertainOperation: Boolean(binding?.operation_key) && !binding?.operation_id,
    });
    return binding;
  }

  async #readDraft(g: number, draftId: string): Promise<void> {
    const record = await this.#call<DraftRecord>(g, 'publishingReadDraft', { draft_id: draftId });
    const capabilities = this.state.capabilities;
    if (
      record.organization_id !== capabilities?.organization_id ||
      record.site_id !== this.state.context?.site_id ||
      record.draft_id !== draftId
    ) {
      throw new Error(OTHER_WORKSPACE);
    }
    const draft = record.current_revision;
    const review = record.reviews.find((r) => r.revision_id === draft.revision_id) ?? null;
    const operation = this.state.uncertainOperation ? null : record.last_operation;
    this.patch({ record, draft, operation, review });
    this.#draftChanged();
    if (!review) {
      if (this.state.preview && this.state.preview.revision_id !== draft.revision_id) this.patch({ preview: null, package: null });
      return;
    }
    const preview = await this.#call<PreviewRecord>(g, 'publishingReadPreview', { draft_id: draftId, preview_id: review.preview_id });
    this.patch({ preview });
    if (preview.status === 'ready') await this.#loadPackage(g);
  }

  async #loadPackage(g: number): Promise<void> {
    const { draft, preview } = this.state;
    const pkg = await this.#call<PreviewPackage>(g, 'publishingPreviewPackage', {
      draft_id: draft!.draft_id,
      preview_id: preview!.preview_id,
    });
    if (pkg.revision_id !== preview!.revision_id || pkg.fingerprint !== preview!.fingerprint || pkg.preview_id !== preview!.preview_id) {
      throw new Error(PREVIEW_CHANGED);
    }
    this.patch({ package: pkg });
  }

  async #followUpIfCommitted(g: number): Promise<void> {
    const { draft, operation, capabilities } = this.state;
    if (!draft || !operation?.cms_committed || !capabilities?.features.follow_up.enabled) return;
    const followUp = await this.#call<FollowUpRecord>(g, 'publishingFollowUp', { draft_id: draft.draft_id });
    this.patch({ followUp });
  }

  async #prepare(g: number, form: ArticleForm): Promise<void> {
    const target = this.state.target;
    if (this.state.uncertainOperation) throw new Error(UNRESOLVED);
    if (!target?.preview_supported || !target.guarded_write_supported) throw new Error(NEEDS_BRIDGE);
    const snapshot = await this.#ask(g, this.#options.snapshot(form));
    this.#stopCheck();
    if (snapshot.document_id !== this.documentId) throw new Error(DOCUMENT_CHANGED);
    const context = { ...this.#context(), document_hash: snapshot.document_hash };
    this.patch({ context, conversions: snapshot.conversions, busy: PREPARING_DRAFT });

    let draft = this.state.draft;
    if (!draft) {
      const content = { ...snapshot.article_content, body_html: '', asset_ids: [], featured_asset_id: null };
      draft = await this.#call<DraftRevision>(g, 'publishingCreateDraft', { content });
      this.patch({ draft });
      this.#stopCheck();
    }
    this.patch({ preview: null, package: null, review: null });

    const uploaded = new Map<string, string>();
    const paths = snapshot.referenced_asset_paths;
    for (const [index, path] of paths.entries()) {
      this.patch({ busy: uploading(index + 1, paths.length) });
      const receipt = await this.#call<UploadReceipt>(g, 'publishingUploadAsset', { draft_id: draft.draft_id, local_path: path });
      this.#stopCheck();
      if (receipt.draft_id !== draft.draft_id || receipt.status !== 'ready') throw new Error(IMAGE_UNVERIFIED);
      uploaded.set(path, receipt.asset_id);
    }

    this.patch({ busy: SAVING_REVISION });
    const content = replaceImageAddresses(snapshot.article_content, uploaded);
    const revised = await this.#call<DraftRevision>(g, 'publishingRevise', {
      draft_id: draft.draft_id,
      expected_revision_id: draft.revision_id,
      content,
    });
    this.patch({ draft: revised, lastUploadedHash: snapshot.document_hash, metadataDirty: false });
    this.#stopCheck();
    await this.#preparePreview(g, true);
  }

  async #preparePreview(g: number, stoppable: boolean): Promise<void> {
    const draft = this.state.draft!;
    this.patch({ busy: BUILDING_PREVIEW });
    const preview = await this.#call<PreviewRecord>(g, 'publishingPreparePreview', {
      draft_id: draft.draft_id,
      revision_id: draft.revision_id,
    });
    this.patch({ preview, package: null });
    if (stoppable) this.#stopCheck();
    await this.#pollPreview(g, stoppable);
  }

  async #pollPreview(g: number, stoppable: boolean): Promise<void> {
    this.patch({ pollingPaused: false });
    const start = this.#now();
    while (this.state.preview?.status === 'building' && this.#now() - start < POLL_WINDOW_MS) {
      await this.#pause(g, PREVIEW_POLL_MS);
      if (stoppable) this.#stopCheck();
      const { draft, preview } = this.state;
      const next = await this.#call<PreviewRecord>(g, 'publishingReadPreview', {
        draft_id: draft!.draft_id,
        preview_id: preview!.preview_id,
      });
      this.patch({ preview: next });
    }
    const status = this.state.preview?.status;
    if (status === 'ready') await this.#loadPackage(g);
    else if (status === 'building') this.patch({ pollingPaused: true });
    else throw new Error(PREVIEW_UNAVAILABLE);
  }

  async #pollOperation(g: number): Promise<void> {
    this.patch({ pollingPaused: false });
    const start = this.#now();
    let delay = 1000;
    const running = () => {
      const operation = this.state.operation;
      return operation !== null && !isTerminal(operation);
    };
    while (running() && this.#now() - start < POLL_WINDOW_MS) {
      this.patch({ busy: this.state.operation!.cms_committed ? CHECKING_PAGE : PUBLISHING });
      await this.#pause(g, delay);
      delay = Math.min(delay * 2, OPERATION_POLL_MAX_MS);
      const operation = await this.#call<OperationRecord>(g, 'publishingOperation', {
        operation_id: this.state.operation!.operation_id,
      });
      this.patch({ operation });
    }
    if (running()) this.patch({ pollingPaused: true });
  }
}
