// The publishing panel's texts: the label of each step while it runs, the failures the
// controller reports itself, and how a failure from the back end is shown.
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';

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
export const PUBLICATION_RUNNING = 'A publication is already running. Check its status.';

// The text shown for a failure: its message, with the keyring's in this platform's words.
export function failureText(error: unknown): string {
  const message = errorMessage(error);
  return message.includes(KEYCHAIN_MATCH) ? platformText(KEYCHAIN_TEXT) : message;
}
