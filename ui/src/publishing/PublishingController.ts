// The publishing controller of one document in one vault: it drives the delivery of the
// document as a website article through Orvane (connect, choose the website, prepare a
// private draft with its images and a preview, review, publish, watch the operation,
// recover an unknown outcome, the seven-day follow-up) and holds what the back end
// confirmed. Its parts: the step runner (steps.ts: one step at a time, late replies
// dropped), the connection and access (access.ts), and what the delivery steps are made
// of (delivery.ts); the controller keeps the form, what it allows, and the delivery steps.
import type { PublishingBackend } from '../backend/areas/publishing';
import { Store } from '../lib/store';
import { PublishingAccess, type AccessBackend } from './access';
import type { ArticleForm } from './article';
import { Delivery } from './delivery';
import { filledForm, formIdentityOf, metadataDiffers } from './form';
import { isTerminal, type DraftAction, type DraftRevision, type FollowUpRecord, type OperationRecord, type ReviewRecord } from './records';
import { INITIAL_STATE, noDelivery, type DocumentSnapshot, type PublishingState } from './state';
import { StepRunner } from './steps';
import {
  CANCELLING,
  DECIDING,
  FOLLOW_UP,
  LOADING_SITE,
  NOT_YOUR_REVIEW,
  ORGANIZATION_CHANGED,
  PREPARE_FIRST,
  PUBLICATION_RUNNING,
  RECEIPT_FIRST,
  RECOVERING,
  RECOVERING_PENDING,
  REFRESHING,
  SAVING_ARTICLE,
  STARTING,
  SUBMITTING,
} from './texts';

export type PublishingControllerBackend = PublishingBackend & AccessBackend;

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

export class PublishingController extends Store<PublishingState> {
  readonly documentId: string;
  readonly vaultPath: string;
  readonly access: PublishingAccess;
  readonly #options: PublishingControllerOptions;
  readonly #steps: StepRunner;
  readonly #delivery: Delivery;
  readonly #now: () => number;

  constructor(options: PublishingControllerOptions) {
    super(INITIAL_STATE);
    this.#options = options;
    this.documentId = options.documentId;
    this.vaultPath = options.vaultPath;
    this.#now = options.now ?? Date.now;
    const patch = (change: Partial<PublishingState>) => this.patch(change);
    const state = () => this.state;
    const now = () => this.#now();
    this.#steps = new StepRunner(patch, options.sleep);
    const steps = this.#steps;
    this.access = new PublishingAccess({ backend: options.backend, steps, state, patch, interrupt: () => this.#interrupt(), now });
    this.#delivery = new Delivery({
      backend: options.backend,
      steps,
      documentId: this.documentId,
      state,
      patch,
      snapshot: options.snapshot,
      draftChanged: () => this.#draftChanged(),
      now,
    });
  }

  get disposed(): boolean {
    return this.#steps.disposed;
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

  // The current revision, unchanged here since it was sent, is being published: there is
  // nothing new to prepare, and a new revision would drop its approval.
  get publicationRunning(): boolean {
    const { draft, operation } = this.state;
    return draft !== null && operation !== null && !isTerminal(operation) && operation.revision_id === draft.revision_id && !this.diverged;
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

  // ---- Delivery steps ----

  selectSite(siteId: string): Promise<void> {
    return this.#steps.run(LOADING_SITE, async (g) => {
      const target = await this.#steps.ask(g, this.#options.backend.publishingTarget({ site_id: siteId }));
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
        ...noDelivery(),
      });
      this.#draftChanged();
      const binding = await this.#delivery.readBinding(g);
      if (binding?.draft_id) await this.#delivery.readDraft(g, binding.draft_id);
      if (binding?.operation_id) {
        const operation = await this.#delivery.call<OperationRecord>(g, 'publishingOperation', { operation_id: binding.operation_id });
        this.patch({ operation });
      }
      if (this.state.draft) await this.#delivery.followUpIfCommitted(g);
    });
  }

  prepare(form: ArticleForm): Promise<void> {
    return this.#steps.run(SAVING_ARTICLE, async (g) => {
      if (this.publicationRunning) throw new Error(PUBLICATION_RUNNING);
      this.patch({ preparing: true, stopRequested: false });
      try {
        await this.#delivery.prepare(g, form);
      } finally {
        if (this.#steps.current(g)) this.patch({ preparing: false, stopRequested: false });
      }
    });
  }

  stopPreparing(): void {
    if (this.state.preparing) this.patch({ stopRequested: true });
  }

  submit(reviewerId: string): Promise<void> {
    return this.#steps.run(SUBMITTING, async (g) => {
      const { draft, preview } = this.state;
      if (!draft || !preview || this.diverged) throw new Error(PREPARE_FIRST);
      const review = await this.#delivery.call<ReviewRecord>(g, 'publishingSubmit', {
        draft_id: draft.draft_id,
        revision_id: draft.revision_id,
        preview_id: preview.preview_id,
        reviewer_id: reviewerId,
      });
      this.patch({ review });
    });
  }

  decide(decision: 'approve' | 'request_changes', comment: string): Promise<void> {
    return this.#steps.run(DECIDING, async (g) => {
      const { draft, preview } = this.state;
      if (!this.canDecide || !draft || !preview || this.diverged) throw new Error(NOT_YOUR_REVIEW);
      const review = await this.#delivery.call<ReviewRecord>(g, 'publishingDecide', {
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
    if (this.#steps.running || this.#steps.disposed) return;
    this.#options.flush();
    return this.#steps.run(STARTING, async (g) => {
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
      const operation = await this.#delivery.call<OperationRecord>(g, command, request);
      this.patch({ operation, uncertainOperation: false });
      await this.#delivery.pollOperation(g);
    });
  }

  refresh(): Promise<void> {
    return this.#steps.run(REFRESHING, async (g) => {
      const binding = await this.#delivery.readBinding(g);
      if (this.state.uncertainOperation) {
        this.patch({ busy: RECOVERING_PENDING });
        const operation = await this.#steps.ask(g, this.#options.backend.publishingResumePending({ context: this.#delivery.context() }));
        this.patch({ operation: operation as OperationRecord, uncertainOperation: false });
      }
      const draftId = this.state.draft?.draft_id ?? binding?.draft_id;
      if (draftId) await this.#delivery.readDraft(g, draftId);
      const { operation, preview } = this.state;
      if (operation && !isTerminal(operation)) await this.#delivery.pollOperation(g);
      else if (preview?.status === 'building') await this.#delivery.pollPreview(g, false);
      await this.#delivery.followUpIfCommitted(g);
    });
  }

  cancel(): Promise<void> {
    const operation = this.state.operation;
    if (this.#steps.disposed || !operation) return Promise.resolve();
    this.#interrupt();
    return this.#steps.run(CANCELLING, async (g) => {
      const cancelled = await this.#delivery.call<OperationRecord>(g, 'publishingCancel', { operation_id: operation.operation_id });
      this.patch({ operation: cancelled });
    });
  }

  recover(action: Exclude<DraftAction, 'publish'>): Promise<void> {
    return this.#steps.run(RECOVERING, async (g) => {
      const { draft, operation } = this.state;
      if (!draft || !operation?.cms_committed || !operation.remote_revision) throw new Error(RECEIPT_FIRST);
      const revision = await this.#delivery.call<DraftRevision>(g, 'publishingRecoveryRevision', {
        draft_id: draft.draft_id,
        publication_id: operation.operation_id,
        expected_remote_revision: operation.remote_revision,
        action,
      });
      this.patch({ draft: revision, review: null, package: null });
      this.#draftChanged();
      await this.#delivery.preparePreview(g, false);
    });
  }

  setFollowUp(enabled?: boolean): Promise<void> {
    return this.#steps.run(FOLLOW_UP, async (g) => {
      const draft = this.state.draft;
      if (!draft) return;
      const request = enabled === undefined ? { draft_id: draft.draft_id } : { draft_id: draft.draft_id, enabled };
      const followUp = await this.#delivery.call<FollowUpRecord>(g, 'publishingFollowUp', request);
      this.patch({ followUp });
    });
  }

  dispose(): void {
    this.#steps.dispose();
  }

  // Invalidates the running step (its replies are dropped) and lets another begin.
  #interrupt(): void {
    if (this.#steps.interrupt()) this.patch({ busy: null, preparing: false, stopRequested: false });
  }

  #draftChanged(): void {
    this.patch({ metadataDirty: metadataDiffers(this.state.form, this.state.draft?.content) });
  }
}
