// What the publishing controller holds of one document's delivery: the access and the
// website chosen, the records the back end confirmed, the running step and the form.
import type { OrvaneConnectionStatus, OrvaneSite } from '../backend/areas/orvane';
import type { ArticleTarget, DeliveryContext, PublishingCapabilities } from '../backend/types';
import { EMPTY_FORM, type ArticleContent, type ArticleForm } from './article';
import type {
  DraftRecord,
  DraftRevision,
  FollowUpRecord,
  OperationRecord,
  PreviewPackage,
  PreviewRecord,
  ReviewRecord,
} from './records';
import type { ErrorAction } from './texts';

// What `prepare` sends: the document as it was saved, converted into the article.
export interface DocumentSnapshot {
  document_id: string;
  document_hash: string;
  article_content: ArticleContent;
  referenced_asset_paths: string[];
  conversions: string[];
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

// The delivery of one site's target: nothing read yet. Choosing a site starts from it.
export function noDelivery(): Pick<
  PublishingState,
  | 'draft'
  | 'record'
  | 'preview'
  | 'package'
  | 'review'
  | 'operation'
  | 'followUp'
  | 'lastUploadedHash'
  | 'conversions'
  | 'uncertainOperation'
  | 'pollingPaused'
> {
  return {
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
  };
}

export const INITIAL_STATE: PublishingState = {
  capabilities: null,
  sites: [],
  target: null,
  context: null,
  busy: null,
  error: null,
  errorAction: null,
  ...noDelivery(),
  initialized: false,
  metadataDirty: false,
  preparing: false,
  stopRequested: false,
  form: EMPTY_FORM,
  formIdentity: '',
  reviewer: '',
  connectionStatus: null,
  reviewComment: '',
};
