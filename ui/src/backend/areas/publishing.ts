// Article delivery through Orvane: capabilities, targets, drafts, review and publishing.
import type { OrvaneConnectionStatus } from './orvane';

// What the delivery commands (all but enabling delivery) reject with.
export interface DeliveryError {
  code: string;
  message: string;
  retryable: boolean;
  request_id: string | null;
  operation_id: string | null;
}

export interface DeliveryContext {
  expected_vault: string;
  document_id: string;
  document_hash: string;
  site_id: string;
  publish_target_id: string;
}

export interface DeliveryFeature {
  enabled: boolean;
  reason_code: string | null;
}

export interface PublishingCapabilities {
  organization_id: string;
  actor_id: string;
  features: Record<'read' | 'draft' | 'review' | 'publish' | 'restore' | 'follow_up', DeliveryFeature>;
  [more: string]: unknown;
}

export interface ArticleTarget {
  site_id: string;
  organization_id: string;
  publish_target_id: string;
  label: string;
  authors: { id: string; label: string }[];
  templates: { id: string; label: string }[];
  categories: { id: string; label: string }[];
  tags: { id: string; label: string }[];
  reviewers: { id: string; label: string }[];
  preview_supported: boolean;
  guarded_write_supported: boolean;
  separate_reviewer_required: boolean;
}

export interface PublicationBinding {
  draft_id: string | null;
  operation_key: string | null;
  operation_id: string | null;
  last_uploaded_hash: string | null;
  [more: string]: unknown;
}

// Arguments of the delivery commands that act on one document's article.
export interface DeliveryCall {
  context: DeliveryContext;
  request: unknown;
}

export interface PublishingBackend {
  publishingCapabilities(): Promise<PublishingCapabilities>;
  publishingEnableDelivery(): Promise<OrvaneConnectionStatus>;
  // The argument objects of these are built by the publishing screens and sent as they are.
  publishingTarget(args: { site_id: string }): Promise<ArticleTarget>;
  publishingBinding(args: { context: DeliveryContext }): Promise<PublicationBinding | null>;
  publishingResumePending(args: { context: DeliveryContext }): Promise<unknown>;
  publishingCreateDraft(args: DeliveryCall): Promise<unknown>;
  publishingUploadAsset(args: DeliveryCall): Promise<unknown>;
  publishingRevise(args: DeliveryCall): Promise<unknown>;
  publishingReadDraft(args: DeliveryCall): Promise<unknown>;
  publishingPreparePreview(args: DeliveryCall): Promise<unknown>;
  publishingReadPreview(args: DeliveryCall): Promise<unknown>;
  publishingPreviewPackage(args: DeliveryCall): Promise<unknown>;
  publishingSubmit(args: DeliveryCall): Promise<unknown>;
  publishingDecide(args: DeliveryCall): Promise<unknown>;
  publishingStart(args: DeliveryCall): Promise<unknown>;
  publishingOperation(args: DeliveryCall): Promise<unknown>;
  publishingCancel(args: DeliveryCall): Promise<unknown>;
  publishingReconcile(args: DeliveryCall): Promise<unknown>;
  publishingRecoveryRevision(args: DeliveryCall): Promise<unknown>;
  publishingRestore(args: DeliveryCall): Promise<unknown>;
  publishingFollowUp(args: DeliveryCall): Promise<unknown>;
}
