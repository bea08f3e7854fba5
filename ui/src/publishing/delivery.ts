// What the publishing steps are made of: the calls that carry the delivery context, the
// records the back end keeps (the binding, the draft and its review, the preview and its
// package, the operation, the follow-up) read into the controller's state, a revision
// prepared with its images, and the waits for a preview or an operation to finish.
import type { PublishingBackend } from '../backend/areas/publishing';
import type { DeliveryContext, PublicationBinding } from '../backend/types';
import { replaceImageAddresses, type ArticleForm } from './article';
import {
  isTerminal,
  type DraftRecord,
  type DraftRevision,
  type FollowUpRecord,
  type OperationRecord,
  type PreviewPackage,
  type PreviewRecord,
  type UploadReceipt,
} from './records';
import type { DocumentSnapshot, PublishingState } from './state';
import type { StepRunner } from './steps';
import {
  BUILDING_PREVIEW,
  CHECKING_PAGE,
  CHOOSE_WEBSITE,
  DOCUMENT_CHANGED,
  IMAGE_UNVERIFIED,
  NEEDS_BRIDGE,
  OTHER_WORKSPACE,
  PREPARING_DRAFT,
  PREVIEW_CHANGED,
  PREVIEW_UNAVAILABLE,
  PUBLISHING,
  SAVING_REVISION,
  STOPPED,
  UNRESOLVED,
  uploading,
} from './texts';

const POLL_WINDOW_MS = 60_000;
const PREVIEW_POLL_MS = 1000;
const OPERATION_POLL_MAX_MS = 5000;

// What the delivery asks of the controller.
export interface DeliveryHost {
  readonly backend: PublishingBackend;
  readonly steps: StepRunner;
  readonly documentId: string;
  state(): PublishingState;
  patch(change: Partial<PublishingState>): void;
  // The document as it was saved, converted into the article.
  snapshot(form: ArticleForm): Promise<DocumentSnapshot>;
  // The draft changed: the form's difference from it is measured again.
  draftChanged(): void;
  now(): number;
}

export class Delivery {
  readonly #host: DeliveryHost;

  constructor(host: DeliveryHost) {
    this.#host = host;
  }

  // The delivery context of the chosen website, sent with every call.
  context(): DeliveryContext {
    const context = this.#host.state().context;
    if (!context) throw new Error(CHOOSE_WEBSITE);
    return { ...context };
  }

  call<T>(generation: number, command: keyof PublishingBackend, request: unknown): Promise<T> {
    const context = this.context();
    const operation = this.#host.backend[command] as (args: { context: DeliveryContext; request: unknown }) => Promise<unknown>;
    return this.#host.steps.ask(generation, operation.call(this.#host.backend, { context, request }) as Promise<T>);
  }

  #stopCheck(): void {
    if (this.#host.state().stopRequested) throw new Error(STOPPED);
  }

  async readBinding(g: number): Promise<PublicationBinding | null> {
    const binding = await this.#host.steps.ask(g, this.#host.backend.publishingBinding({ context: this.context() }));
    this.#host.patch({
      lastUploadedHash: binding?.last_uploaded_hash ?? null,
      uncertainOperation: Boolean(binding?.operation_key) && !binding?.operation_id,
    });
    return binding;
  }

  async readDraft(g: number, draftId: string): Promise<void> {
    const record = await this.call<DraftRecord>(g, 'publishingReadDraft', { draft_id: draftId });
    const capabilities = this.#host.state().capabilities;
    if (
      record.organization_id !== capabilities?.organization_id ||
      record.site_id !== this.#host.state().context?.site_id ||
      record.draft_id !== draftId
    ) {
      throw new Error(OTHER_WORKSPACE);
    }
    const draft = record.current_revision;
    const review = record.reviews.find((r) => r.revision_id === draft.revision_id) ?? null;
    const operation = this.#host.state().uncertainOperation ? null : record.last_operation;
    this.#host.patch({ record, draft, operation, review });
    this.#host.draftChanged();
    if (!review) {
      const shown = this.#host.state().preview;
      if (shown && shown.revision_id !== draft.revision_id) this.#host.patch({ preview: null, package: null });
      return;
    }
    const preview = await this.call<PreviewRecord>(g, 'publishingReadPreview', { draft_id: draftId, preview_id: review.preview_id });
    this.#host.patch({ preview });
    if (preview.status === 'ready') await this.#loadPackage(g);
  }

  async #loadPackage(g: number): Promise<void> {
    const { draft, preview } = this.#host.state();
    const pkg = await this.call<PreviewPackage>(g, 'publishingPreviewPackage', {
      draft_id: draft!.draft_id,
      preview_id: preview!.preview_id,
    });
    if (pkg.revision_id !== preview!.revision_id || pkg.fingerprint !== preview!.fingerprint || pkg.preview_id !== preview!.preview_id) {
      throw new Error(PREVIEW_CHANGED);
    }
    this.#host.patch({ package: pkg });
  }

  async followUpIfCommitted(g: number): Promise<void> {
    const { draft, operation, capabilities } = this.#host.state();
    if (!draft || !operation?.cms_committed || !capabilities?.features.follow_up.enabled) return;
    const followUp = await this.call<FollowUpRecord>(g, 'publishingFollowUp', { draft_id: draft.draft_id });
    this.#host.patch({ followUp });
  }

  async prepare(g: number, form: ArticleForm): Promise<void> {
    const target = this.#host.state().target;
    if (this.#host.state().uncertainOperation) throw new Error(UNRESOLVED);
    if (!target?.preview_supported || !target.guarded_write_supported) throw new Error(NEEDS_BRIDGE);
    const snapshot = await this.#host.steps.ask(g, this.#host.snapshot(form));
    this.#stopCheck();
    if (snapshot.document_id !== this.#host.documentId) throw new Error(DOCUMENT_CHANGED);
    const context = { ...this.context(), document_hash: snapshot.document_hash };
    this.#host.patch({ context, conversions: snapshot.conversions, busy: PREPARING_DRAFT });

    let draft = this.#host.state().draft;
    if (!draft) {
      const content = { ...snapshot.article_content, body_html: '', asset_ids: [], featured_asset_id: null };
      draft = await this.call<DraftRevision>(g, 'publishingCreateDraft', { content });
      this.#host.patch({ draft });
      this.#stopCheck();
    }
    this.#host.patch({ preview: null, package: null, review: null });

    const uploaded = new Map<string, string>();
    const paths = snapshot.referenced_asset_paths;
    for (const [index, path] of paths.entries()) {
      this.#host.patch({ busy: uploading(index + 1, paths.length) });
      const receipt = await this.call<UploadReceipt>(g, 'publishingUploadAsset', { draft_id: draft.draft_id, local_path: path });
      this.#stopCheck();
      if (receipt.draft_id !== draft.draft_id || receipt.status !== 'ready') throw new Error(IMAGE_UNVERIFIED);
      uploaded.set(path, receipt.asset_id);
    }

    this.#host.patch({ busy: SAVING_REVISION });
    const content = replaceImageAddresses(snapshot.article_content, uploaded);
    const revised = await this.call<DraftRevision>(g, 'publishingRevise', {
      draft_id: draft.draft_id,
      expected_revision_id: draft.revision_id,
      content,
    });
    this.#host.patch({ draft: revised, lastUploadedHash: snapshot.document_hash, metadataDirty: false });
    this.#stopCheck();
    await this.preparePreview(g, true);
  }

  async preparePreview(g: number, stoppable: boolean): Promise<void> {
    const draft = this.#host.state().draft!;
    this.#host.patch({ busy: BUILDING_PREVIEW });
    const preview = await this.call<PreviewRecord>(g, 'publishingPreparePreview', {
      draft_id: draft.draft_id,
      revision_id: draft.revision_id,
    });
    this.#host.patch({ preview, package: null });
    if (stoppable) this.#stopCheck();
    await this.pollPreview(g, stoppable);
  }

  async pollPreview(g: number, stoppable: boolean): Promise<void> {
    this.#host.patch({ pollingPaused: false });
    const start = this.#host.now();
    while (this.#host.state().preview?.status === 'building' && this.#host.now() - start < POLL_WINDOW_MS) {
      await this.#host.steps.pause(g, PREVIEW_POLL_MS);
      if (stoppable) this.#stopCheck();
      const { draft, preview } = this.#host.state();
      const next = await this.call<PreviewRecord>(g, 'publishingReadPreview', {
        draft_id: draft!.draft_id,
        preview_id: preview!.preview_id,
      });
      this.#host.patch({ preview: next });
    }
    const status = this.#host.state().preview?.status;
    if (status === 'ready') await this.#loadPackage(g);
    else if (status === 'building') this.#host.patch({ pollingPaused: true });
    else throw new Error(PREVIEW_UNAVAILABLE);
  }

  // Checks the operation until it ends, for at most the polling window. A check that
  // fails for a passing reason (the service unavailable, the connection lost or timed
  // out) is made again at the next interval; when the checks stop with the operation
  // unfinished, for a failure or at the window's end, the polling counts as paused.
  async pollOperation(g: number): Promise<void> {
    this.#host.patch({ pollingPaused: false });
    const start = this.#host.now();
    let delay = 1000;
    const running = () => {
      const operation = this.#host.state().operation;
      return operation !== null && !isTerminal(operation);
    };
    let failure: unknown = null;
    try {
      while (running() && this.#host.now() - start < POLL_WINDOW_MS) {
        this.#host.patch({ busy: this.#host.state().operation!.cms_committed ? CHECKING_PAGE : PUBLISHING });
        await this.#host.steps.pause(g, delay);
        delay = Math.min(delay * 2, OPERATION_POLL_MAX_MS);
        try {
          const operation = await this.call<OperationRecord>(g, 'publishingOperation', {
            operation_id: this.#host.state().operation!.operation_id,
          });
          this.#host.patch({ operation });
          failure = null;
        } catch (error) {
          if (!passing(error)) throw error;
          failure = error;
        }
      }
    } catch (error) {
      if (this.#host.steps.current(g) && running()) this.#host.patch({ pollingPaused: true });
      throw error;
    }
    if (running()) {
      this.#host.patch({ pollingPaused: true });
      if (failure !== null) throw failure;
    }
  }
}

// A delivery failure that the next attempt may not meet: the back end marks it retryable.
function passing(error: unknown): boolean {
  return typeof error === 'object' && error !== null && 'retryable' in error && error.retryable === true;
}
