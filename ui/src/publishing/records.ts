// The delivery records the publishing screens read (the fields they use; the back end
// sends more).
import type { ArticleContent } from './article';

export type DraftAction = 'publish' | 'unpublish' | 'restore_previous';

export interface DraftRevision {
  draft_id: string;
  revision_id: string;
  intent: { action: DraftAction; [more: string]: unknown };
  content: ArticleContent;
  [more: string]: unknown;
}

export interface ReviewRecord {
  review_id: string;
  revision_id: string;
  preview_id: string;
  fingerprint: string;
  decision: 'pending' | 'approve' | 'request_changes';
  reviewer_id: string;
  comment: string;
  [more: string]: unknown;
}

export interface OperationRecord {
  operation_id: string;
  revision_id: string;
  state: string;
  cms_committed: boolean | null;
  media_effects: string;
  inventory_status: string;
  error_code: string | null;
  permalink: string | null;
  remote_revision: string | null;
  [more: string]: unknown;
}

export interface DraftRecord {
  organization_id: string;
  site_id: string;
  draft_id: string;
  current_revision: DraftRevision;
  reviews: ReviewRecord[];
  last_operation: OperationRecord | null;
  history: DraftRevision[];
  [more: string]: unknown;
}

export interface UploadReceipt {
  asset_id: string;
  draft_id: string;
  status: string;
  [more: string]: unknown;
}

export interface PreviewRecord {
  preview_id: string;
  revision_id: string;
  fingerprint: string;
  status: string;
  expires_at: string;
  [more: string]: unknown;
}

export interface PackageAsset {
  path: string;
  mime: string;
  bytes_base64: string;
  [more: string]: unknown;
}

export interface PreviewPackage {
  preview_id: string;
  revision_id: string;
  fingerprint: string;
  html: string;
  assets: PackageAsset[];
  expires_at: string;
  [more: string]: unknown;
}

export interface FollowUpRecord {
  enabled: boolean;
  due_at: string | null;
  evidence: { metric: string; value: unknown }[];
  [more: string]: unknown;
}

export const TERMINAL_STATES: readonly string[] = ['verified', 'verification_failed', 'failed', 'conflict', 'cancelled'];

export const isTerminal = (operation: OperationRecord) => TERMINAL_STATES.includes(operation.state);
