// The offline delivery fixture: it imitates the delivery service for one site and one
// publication target. It starts disconnected; once connected it keeps, per document
// context, a private draft with its revisions, previews (ready at once, valid for ten
// minutes), reviews, publication operations (verified when polled) and the seven-day
// follow-up, and answers like the delivery commands, refusing with error objects.
import { randomUuid } from '../../lib/crypto';
import type {
  ArticleTarget,
  Backend,
  DeliveryCall,
  DeliveryContext,
  DeliveryError,
  PublicationBinding,
  PublishingCapabilities,
} from '../types';
import { ORVANE_ORIGIN } from './orvane';
import { copyJson, digest, fail } from './rules';

export type DeliveryOperations = Pick<
  Backend,
  | 'publishingCapabilities'
  | 'publishingEnableDelivery'
  | 'publishingTarget'
  | 'publishingBinding'
  | 'publishingResumePending'
  | 'publishingCreateDraft'
  | 'publishingUploadAsset'
  | 'publishingRevise'
  | 'publishingReadDraft'
  | 'publishingPreparePreview'
  | 'publishingReadPreview'
  | 'publishingPreviewPackage'
  | 'publishingSubmit'
  | 'publishingDecide'
  | 'publishingStart'
  | 'publishingOperation'
  | 'publishingCancel'
  | 'publishingReconcile'
  | 'publishingRecoveryRevision'
  | 'publishingRestore'
  | 'publishingFollowUp'
>;

// A fault the fixture can be told to act out. `unknown-outcome`: a publication start
// takes effect but its answer is lost, so the document is left with a pending
// publication whose outcome only a resume can tell.
export type DeliveryFault = 'unknown-outcome';

// Driving the fixture from tests.
export interface DeliveryFixtureControl {
  connect(): void;
  disconnect(): void;
  // The actor the fixture acts as: the capabilities' actor, who submits and decides.
  actor(id: string): void;
  // A fault injected into later calls; null removes it.
  fault(name: DeliveryFault | null): void;
  // How often each operation was called, by operation name.
  counts(): Record<string, number>;
}

export const FIXTURE_SITE = 'fixture-site';
export const FIXTURE_TARGET = 'fixture-target';
export const FIXTURE_ORGANIZATION = 'fixture-organization';
export const FIXTURE_ACTOR = 'fixture-author';
export const FIXTURE_EDITOR = 'fixture-editor';
export const FIXTURE_PERMALINK = 'https://example.com/fixture-article/';

const NOT_CONNECTED = 'Connect Orvane to prepare articles for your website. Local writing remains available.';
const ENABLE_NEEDS_NATIVE = 'Connect Orvane using the native app. This browser uses offline fixtures.';
const OUTCOME_UNKNOWN = 'Check publication status.';

const PREVIEW_LIFETIME_MS = 10 * 60 * 1000;
const FOLLOW_UP_MS = 7 * 24 * 60 * 60 * 1000;
const ARTICLE_BYTES = 1_048_576;
const IMAGE_COUNT = 30;
const TEMPLATE_REVISION = 'fixture-template-1';
const RENDER_VERSION = 'fixture-render-1';
const TERMINAL = ['verified', 'verification_failed', 'failed', 'conflict', 'cancelled'];
const IMAGE_PATH = /^\.quillo\/assets\/generated-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(png|jpe?g|webp)$/i;
const IMAGE_MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp' };

type Action = 'publish' | 'unpublish' | 'restore_previous';

interface Revision {
  draft_id: string;
  revision_id: string;
  organization_id: string;
  site_id: string;
  payload_hash: string;
  template_revision: string;
  intent: { action: Action; source_publication_id: string | null; expected_remote_revision: string | null };
  content: Fields;
  created_at: string;
}

interface Preview {
  preview_id: string;
  revision_id: string;
  fingerprint: string;
  template_revision: string;
  render_version: string;
  kind: 'site_render' | 'recovery_summary';
  status: string;
  checked_at: string | null;
  expires_at: string;
  warnings: string[];
}

interface Review {
  review_id: string;
  revision_id: string;
  preview_id: string;
  reviewer_id: string;
  submitter_id: string;
  fingerprint: string;
  decision: 'pending' | 'approve' | 'request_changes';
  comment: string;
  created_at: string;
  decided_at: string | null;
}

interface Operation {
  operation_id: string;
  draft_id: string;
  revision_id: string;
  state: string;
  cms_committed: boolean | null;
  media_effects: string;
  uploaded_asset_ids: string[];
  permalink: string | null;
  remote_revision: string | null;
  inventory_status: string;
  error_code: string | null;
  updated_at: string;
}

interface AssetReceipt {
  asset_id: string;
  draft_id: string;
  status: 'ready';
  sha256: string;
  bytes: number;
  mime: string;
  width: number;
  height: number;
}

interface Binding extends PublicationBinding {
  document_id: string;
  revision_id: string | null;
  last_local_hash: string | null;
  last_verified_remote_revision: string | null;
  assets: Record<string, AssetReceipt>;
  last_operation: Operation | null;
}

interface Draft {
  id: string;
  // Oldest first; the last is the current revision.
  revisions: Revision[];
  previews: Map<string, Preview>;
  // Newest first, so the first one of a revision is its latest.
  reviews: Review[];
  operations: Operation[];
  // Uploaded images by their vault path.
  assets: Map<string, AssetReceipt>;
  followUp: { enabled: boolean; due_at: string | null };
}

// What the fixture keeps for one document context.
interface Article {
  binding: Binding;
  draft: Draft | null;
  // The site's revision of the published article.
  remoteRevision: string | null;
  // The operation a start created while its answer was lost.
  unconfirmed: Operation | null;
}

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : {};
}

function text(from: Fields, key: string): string {
  const value = from[key];
  return typeof value === 'string' ? value : '';
}

// Rejects as a delivery command does: with its error object.
function refuse(code: string, message: string = code): never {
  const error: DeliveryError = { code, message, retryable: false, request_id: null, operation_id: null };
  throw error;
}

const iso = (ms: number) => new Date(ms).toISOString();

// A 64-digit lower-case hex identity derived from the text.
const hex64 = (value: string) => digest(value).repeat(8);

const escapeHtml = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// What a revision of the user's own article does: publish it.
const publishIntent = (): Revision['intent'] => ({ action: 'publish', source_publication_id: null, expected_remote_revision: null });

function currentRevision(draft: Draft): Revision {
  return draft.revisions[draft.revisions.length - 1]!;
}

function isTerminal(operation: Operation): boolean {
  return TERMINAL.includes(operation.state);
}

// The article of a draft revision: an object with a title, within the size limit, whose
// images are at most 30 of those uploaded to the draft. A new draft holds no body or
// images yet.
function checkContent(value: unknown, draft: Draft | null): Fields {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) refuse('INVALID_ARTICLE');
  const content = value as Fields;
  if (text(content, 'title').trim() === '') refuse('INVALID_ARTICLE');
  if (new TextEncoder().encode(JSON.stringify(content)).length > ARTICLE_BYTES) refuse('INVALID_ARTICLE');
  const assetIds = content.asset_ids ?? [];
  if (!Array.isArray(assetIds) || assetIds.length > IMAGE_COUNT) refuse('INVALID_ARTICLE');
  if (!draft) {
    const empty = text(content, 'body_html') === '' && assetIds.length === 0;
    if (!empty || (content.featured_asset_id ?? null) !== null) refuse('INVALID_ARTICLE');
  } else {
    const uploaded = new Set([...draft.assets.values()].map((a) => a.asset_id));
    if (!assetIds.every((id) => typeof id === 'string' && uploaded.has(id))) refuse('INVALID_ARTICLE');
  }
  return copyJson(content);
}

function packageHtml(content: Fields): string {
  const title = escapeHtml(text(content, 'title'));
  return (
    '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>' +
    title +
    '</title><style>body{margin:0;font-family:Georgia,serif;color:#1d1d1f;background:#fff}' +
    'header{padding:16px 32px;border-bottom:1px solid #ddd;font-family:sans-serif}' +
    'main{max-width:720px;margin:32px auto;padding:0 16px;line-height:1.6}</style></head>' +
    '<body><header>Local WordPress fixture</header><main><article><h1>' +
    title +
    '</h1>' +
    text(content, 'body_html') +
    '</article></main></body></html>'
  );
}

export class DeliveryFixture {
  #connected = false;
  #actor = FIXTURE_ACTOR;
  #fault: DeliveryFault | null = null;
  #counts: Record<string, number> = {};
  #lastId = 0;
  readonly #articles = new Map<string, Article>();

  readonly control: DeliveryFixtureControl = {
    connect: () => {
      this.#connected = true;
    },
    disconnect: () => {
      this.#connected = false;
    },
    actor: (id) => {
      this.#actor = id;
    },
    fault: (name) => {
      if (name !== null && name !== 'unknown-outcome') throw new Error(`unknown delivery fault: ${String(name)}`);
      this.#fault = name;
    },
    counts: () => ({ ...this.#counts }),
  };

  #id(kind: string): string {
    return `${kind}-${++this.#lastId}`;
  }

  // Counts the call, then answers a copy of the body's result, or its refusal; every
  // operation but enabling delivery needs the connection.
  async #call(name: string, body: () => unknown): Promise<unknown> {
    this.#counts[name] = (this.#counts[name] ?? 0) + 1;
    if (!this.#connected) refuse('NOT_CONNECTED', NOT_CONNECTED);
    return copyJson(body());
  }

  // An operation on one document's article: the context must name the fixture's site
  // and target.
  #act(name: string, args: { context: DeliveryContext; request?: unknown }, body: (a: Article, r: Fields) => unknown) {
    return this.#call(name, () => {
      const context = fields(args.context) as Partial<DeliveryContext>;
      if (context.site_id !== FIXTURE_SITE || context.publish_target_id !== FIXTURE_TARGET) refuse('SITE_UNSUPPORTED');
      const article = this.#article(context as DeliveryContext);
      const result = body(article, fields(args.request));
      article.binding.last_local_hash = context.document_hash ?? null;
      return result;
    });
  }

  #article(context: DeliveryContext): Article {
    const key = JSON.stringify([context.expected_vault, context.document_id]);
    let article = this.#articles.get(key);
    if (!article) {
      article = {
        binding: {
          schema_version: 1,
          vault_identity: context.expected_vault,
          document_id: context.document_id,
          client_document_uuid: randomUuid(),
          origin: ORVANE_ORIGIN,
          organization_id: FIXTURE_ORGANIZATION,
          actor_id: this.#actor,
          site_id: FIXTURE_SITE,
          publish_target_id: FIXTURE_TARGET,
          draft_id: null,
          last_local_hash: null,
          last_uploaded_hash: null,
          revision_id: null,
          operation_id: null,
          operation_key: null,
          last_verified_remote_revision: null,
          reservations: {},
          assets: {},
          last_operation: null,
        },
        draft: null,
        remoteRevision: null,
        unconfirmed: null,
      };
      this.#articles.set(key, article);
    }
    return article;
  }

  // The draft the request names, which must be the article's.
  #draft(article: Article, request: Fields): Draft {
    const draft = article.draft;
    if (!draft || draft.id !== text(request, 'draft_id')) refuse('DRAFT_NOT_FOUND');
    return draft;
  }

  #preview(draft: Draft, request: Fields): Preview {
    const preview = draft.previews.get(text(request, 'preview_id'));
    if (!preview) refuse('PREVIEW_NOT_FOUND');
    const expired = Date.now() >= Date.parse(preview.expires_at);
    return expired ? { ...preview, status: 'expired' } : preview;
  }

  #operation(draft: Draft | null, id: string): Operation {
    const operation = draft?.operations.find((o) => o.operation_id === id);
    if (!operation) refuse('OPERATION_NOT_FOUND');
    return operation;
  }

  #addRevision(article: Article, draft: Draft, content: Fields, intent: Revision['intent']): Revision {
    const revision: Revision = {
      draft_id: draft.id,
      revision_id: this.#id('revision'),
      organization_id: FIXTURE_ORGANIZATION,
      site_id: FIXTURE_SITE,
      payload_hash: hex64(JSON.stringify(content)),
      template_revision: TEMPLATE_REVISION,
      intent,
      content,
      created_at: iso(Date.now()),
    };
    draft.revisions.push(revision);
    article.binding.draft_id = draft.id;
    article.binding.revision_id = revision.revision_id;
    return revision;
  }

  // What an operation answer records in the binding.
  #recordOperation(article: Article, operation: Operation): Operation {
    article.binding.operation_id = operation.operation_id;
    article.binding.last_operation = copyJson(operation);
    if (operation.state === 'verified') article.binding.last_verified_remote_revision = operation.remote_revision;
    return operation;
  }

  // Polling an operation finds it done: committed to the site and verified.
  #poll(article: Article, operation: Operation): Operation {
    if (!isTerminal(operation)) {
      operation.state = 'verified';
      operation.cms_committed = true;
      operation.media_effects = operation.uploaded_asset_ids.length > 0 ? 'uploaded' : 'none';
      operation.permalink = FIXTURE_PERMALINK;
      operation.remote_revision = this.#id('remote');
      operation.inventory_status = 'registered';
      operation.updated_at = iso(Date.now());
      article.remoteRevision = operation.remote_revision;
    }
    return this.#recordOperation(article, operation);
  }

  // Starting a publication (a start, or a restore for a recovery revision) of the
  // approved current revision.
  #publish(article: Article, request: Fields, lossy: boolean): Operation {
    const draft = this.#draft(article, request);
    const binding = article.binding;
    const last = draft.operations[draft.operations.length - 1];
    const open = binding.operation_key !== null && binding.operation_id === null;
    if (open || (last && !isTerminal(last))) refuse('OPERATION_IN_PROGRESS');
    const preview = this.#preview(draft, request);
    const revision = currentRevision(draft);
    const revisionId = text(request, 'revision_id');
    if (preview.revision_id !== revisionId) refuse('PREVIEW_NOT_FOUND');
    if (revisionId !== revision.revision_id || preview.status !== 'ready') refuse('REVIEW_STALE');
    const approval = draft.reviews.find((r) => r.review_id === text(request, 'approval_id'));
    const fingerprint = text(request, 'fingerprint');
    if (
      !approval ||
      approval.decision !== 'approve' ||
      approval.revision_id !== revisionId ||
      approval.preview_id !== preview.preview_id ||
      approval.fingerprint !== preview.fingerprint ||
      fingerprint !== preview.fingerprint
    ) {
      refuse('REVIEW_STALE');
    }
    const assetIds = revision.content.asset_ids;
    const operation: Operation = {
      operation_id: this.#id('operation'),
      draft_id: draft.id,
      revision_id: revisionId,
      state: 'queued',
      cms_committed: false,
      media_effects: 'none',
      uploaded_asset_ids: Array.isArray(assetIds) ? [...(assetIds as string[])] : [],
      permalink: null,
      remote_revision: null,
      inventory_status: 'pending',
      error_code: null,
      updated_at: iso(Date.now()),
    };
    draft.operations.push(operation);
    binding.operation_key = randomUuid();
    binding.operation_id = null;
    binding.last_operation = null;
    if (lossy && this.#fault === 'unknown-outcome') {
      article.unconfirmed = operation;
      refuse('CMS_OUTCOME_UNKNOWN', OUTCOME_UNKNOWN);
    }
    return this.#recordOperation(article, operation);
  }

  #capabilities(): PublishingCapabilities {
    const on = { enabled: true, reason_code: null };
    return {
      schema_version: 1,
      organization_id: FIXTURE_ORGANIZATION,
      actor_id: this.#actor,
      scopes: ['website:read', 'brand:read', 'article:read', 'article:draft', 'article:review', 'article:publish'],
      features: { draft: on, follow_up: on, publish: on, read: on, restore: on, review: on },
      limits: {
        article_bytes: ARTICLE_BYTES,
        image_count: IMAGE_COUNT,
        image_bytes: 10_485_760,
        total_image_bytes: 104_857_600,
        image_pixels: 40_000_000,
      },
      provider_policy_revision: null,
    };
  }

  #target(): ArticleTarget & Fields {
    return {
      site_id: FIXTURE_SITE,
      organization_id: FIXTURE_ORGANIZATION,
      publish_target_id: FIXTURE_TARGET,
      label: 'Local WordPress fixture',
      authors: [{ id: FIXTURE_ACTOR, label: 'You' }],
      categories: [],
      tags: [],
      templates: [{ id: 'fixture-template', label: 'Article' }],
      reviewers: [
        { id: FIXTURE_ACTOR, label: 'You' },
        { id: FIXTURE_EDITOR, label: 'Editor' },
      ],
      bridge_version: 'fixture-bridge-1',
      template_revision: TEMPLATE_REVISION,
      render_version: RENDER_VERSION,
      preview_supported: true,
      guarded_write_supported: true,
      separate_reviewer_required: false,
      policy_revision: 'fixture-policy-1',
    };
  }

  #followUp(draft: Draft) {
    const committed = draft.operations.filter((o) => o.cms_committed === true);
    return {
      draft_id: draft.id,
      enabled: draft.followUp.enabled,
      state: draft.followUp.enabled ? 'pending' : 'unavailable',
      due_at: draft.followUp.due_at,
      publication_id: committed[committed.length - 1]?.operation_id ?? null,
      window_start: null,
      window_end: null,
      evidence: [],
      next_action: null,
    };
  }

  readonly operations: DeliveryOperations = {
    publishingCapabilities: () => this.#call('publishingCapabilities', () => this.#capabilities()) as Promise<PublishingCapabilities>,
    publishingEnableDelivery: async () => {
      this.#counts.publishingEnableDelivery = (this.#counts.publishingEnableDelivery ?? 0) + 1;
      return fail(ENABLE_NEEDS_NATIVE);
    },
    publishingTarget: (args) =>
      this.#call('publishingTarget', () => {
        if (fields(args).site_id !== FIXTURE_SITE) refuse('SITE_UNSUPPORTED');
        return this.#target();
      }) as Promise<ArticleTarget>,
    publishingBinding: (args) =>
      this.#act('publishingBinding', args, (article) => article.binding) as Promise<PublicationBinding>,

    publishingCreateDraft: (args: DeliveryCall) =>
      this.#act('publishingCreateDraft', args, (article, request) => {
        const content = checkContent(request.content ?? null, null);
        const draft: Draft = {
          id: this.#id('draft'),
          revisions: [],
          previews: new Map(),
          reviews: [],
          operations: [],
          assets: new Map(),
          followUp: { enabled: false, due_at: null },
        };
        article.draft = draft;
        article.binding.assets = {};
        return this.#addRevision(article, draft, content, publishIntent());
      }),
    publishingUploadAsset: (args) =>
      this.#act('publishingUploadAsset', args, (article, request) => {
        const draft = this.#draft(article, request);
        const path = text(request, 'local_path');
        const match = IMAGE_PATH.exec(path);
        if (!match) refuse('INVALID_ARTICLE');
        let receipt = draft.assets.get(path);
        if (!receipt) {
          if (draft.assets.size >= IMAGE_COUNT) refuse('INVALID_ARTICLE');
          receipt = {
            asset_id: this.#id('asset'),
            draft_id: draft.id,
            status: 'ready',
            sha256: hex64(path),
            bytes: 0,
            mime: IMAGE_MIME[match[1]!.toLowerCase()]!,
            width: 0,
            height: 0,
          };
          draft.assets.set(path, receipt);
          article.binding.assets[receipt.sha256] = receipt;
        }
        return receipt;
      }),
    publishingRevise: (args) =>
      this.#act('publishingRevise', args, (article, request) => {
        const draft = this.#draft(article, request);
        if (text(request, 'expected_revision_id') !== currentRevision(draft).revision_id) refuse('SOURCE_CONFLICT');
        const content = checkContent(request.content ?? null, draft);
        const revision = this.#addRevision(article, draft, content, publishIntent());
        article.binding.last_uploaded_hash = text(fields(args.context), 'document_hash');
        return revision;
      }),
    publishingReadDraft: (args) =>
      this.#act('publishingReadDraft', args, (article, request) => {
        const draft = this.#draft(article, request);
        return {
          organization_id: FIXTURE_ORGANIZATION,
          site_id: FIXTURE_SITE,
          draft_id: draft.id,
          author_id: FIXTURE_ACTOR,
          current_revision: currentRevision(draft),
          history: draft.revisions,
          next_cursor: null,
          reviews: draft.reviews,
          last_operation: draft.operations[draft.operations.length - 1] ?? null,
        };
      }),
    publishingPreparePreview: (args) =>
      this.#act('publishingPreparePreview', args, (article, request) => {
        const draft = this.#draft(article, request);
        const revision = currentRevision(draft);
        if (text(request, 'revision_id') !== revision.revision_id) refuse('SOURCE_CONFLICT');
        const now = Date.now();
        const previewId = this.#id('preview');
        const preview: Preview = {
          preview_id: previewId,
          revision_id: revision.revision_id,
          fingerprint: hex64(`${previewId}:${revision.payload_hash}`),
          template_revision: TEMPLATE_REVISION,
          render_version: RENDER_VERSION,
          kind: revision.intent.action === 'publish' ? 'site_render' : 'recovery_summary',
          status: 'ready',
          checked_at: iso(now),
          expires_at: iso(now + PREVIEW_LIFETIME_MS),
          warnings: [],
        };
        draft.previews.set(previewId, preview);
        return preview;
      }),
    publishingReadPreview: (args) =>
      this.#act('publishingReadPreview', args, (article, request) => this.#preview(this.#draft(article, request), request)),
    publishingPreviewPackage: (args) =>
      this.#act('publishingPreviewPackage', args, (article, request) => {
        const draft = this.#draft(article, request);
        const preview = this.#preview(draft, request);
        const revision = draft.revisions.find((r) => r.revision_id === preview.revision_id)!;
        return {
          preview_id: preview.preview_id,
          revision_id: preview.revision_id,
          fingerprint: preview.fingerprint,
          html: packageHtml(revision.content),
          assets: [],
          expires_at: preview.expires_at,
        };
      }),
    publishingSubmit: (args) =>
      this.#act('publishingSubmit', args, (article, request) => {
        const draft = this.#draft(article, request);
        const preview = this.#preview(draft, request);
        const revisionId = text(request, 'revision_id');
        if (preview.revision_id !== revisionId) refuse('PREVIEW_NOT_FOUND');
        if (revisionId !== currentRevision(draft).revision_id) refuse('REVIEW_STALE');
        const review: Review = {
          review_id: this.#id('review'),
          revision_id: revisionId,
          preview_id: preview.preview_id,
          reviewer_id: text(request, 'reviewer_id'),
          submitter_id: this.#actor,
          fingerprint: preview.fingerprint,
          decision: 'pending',
          comment: '',
          created_at: iso(Date.now()),
          decided_at: null,
        };
        draft.reviews.unshift(review);
        return review;
      }),
    publishingDecide: (args) =>
      this.#act('publishingDecide', args, (article, request) => {
        const draft = this.#draft(article, request);
        const preview = this.#preview(draft, request);
        const revisionId = text(request, 'revision_id');
        const review = draft.reviews.find((r) => r.revision_id === revisionId && r.preview_id === preview.preview_id);
        const decision = request.decision;
        // Only the asked reviewer decides a pending review of the current revision, on the
        // fingerprint it was asked about, by approving or asking for changes.
        if (
          !review ||
          review.decision !== 'pending' ||
          review.reviewer_id !== this.#actor ||
          revisionId !== currentRevision(draft).revision_id ||
          text(request, 'fingerprint') !== review.fingerprint ||
          (decision !== 'approve' && decision !== 'request_changes')
        ) {
          refuse('REVIEW_STALE');
        }
        review.decision = decision;
        review.comment = text(request, 'comment');
        review.decided_at = iso(Date.now());
        return review;
      }),
    publishingStart: (args) => this.#act('publishingStart', args, (article, request) => this.#publish(article, request, true)),
    publishingRestore: (args) =>
      this.#act('publishingRestore', args, (article, request) => this.#publish(article, request, false)),
    publishingResumePending: (args) =>
      this.#act('publishingResumePending', args, (article) => {
        const { binding, draft } = article;
        if (binding.operation_id !== null) return this.#poll(article, this.#operation(draft, binding.operation_id));
        if (!draft || binding.operation_key === null || !article.unconfirmed) refuse('NO_PENDING_PUBLICATION');
        // Sending the start again: while the fault lasts its answer is lost again.
        if (this.#fault === 'unknown-outcome') refuse('CMS_OUTCOME_UNKNOWN', OUTCOME_UNKNOWN);
        const operation = article.unconfirmed;
        article.unconfirmed = null;
        return this.#recordOperation(article, operation);
      }),
    publishingOperation: (args) =>
      this.#act('publishingOperation', args, (article, request) =>
        this.#poll(article, this.#operation(article.draft, text(request, 'operation_id'))),
      ),
    publishingReconcile: (args) =>
      this.#act('publishingReconcile', args, (article, request) =>
        this.#poll(article, this.#operation(article.draft, text(request, 'operation_id'))),
      ),
    publishingCancel: (args) =>
      this.#act('publishingCancel', args, (article, request) => {
        const operation = this.#operation(article.draft, text(request, 'operation_id'));
        if (!isTerminal(operation)) {
          operation.state = 'cancelled';
          operation.updated_at = iso(Date.now());
        }
        return this.#recordOperation(article, operation);
      }),
    publishingRecoveryRevision: (args) =>
      this.#act('publishingRecoveryRevision', args, (article, request) => {
        const draft = this.#draft(article, request);
        const publication = this.#operation(draft, text(request, 'publication_id'));
        if (publication.cms_committed !== true) refuse('NO_PENDING_PUBLICATION');
        const expected = text(request, 'expected_remote_revision');
        if (expected !== article.remoteRevision) refuse('SOURCE_CONFLICT');
        const action = text(request, 'action');
        if (action !== 'restore_previous' && action !== 'unpublish') refuse('INVALID_ARTICLE');
        const published = draft.revisions.find((r) => r.revision_id === publication.revision_id)!;
        const intent: Revision['intent'] = {
          action,
          source_publication_id: publication.operation_id,
          expected_remote_revision: expected,
        };
        return this.#addRevision(article, draft, copyJson(published.content), intent);
      }),
    publishingFollowUp: (args) =>
      this.#act('publishingFollowUp', args, (article, request) => {
        const draft = this.#draft(article, request);
        if (typeof request.enabled === 'boolean') {
          draft.followUp = { enabled: request.enabled, due_at: request.enabled ? iso(Date.now() + FOLLOW_UP_MS) : null };
        }
        return this.#followUp(draft);
      }),
  };
}
