// The design view's side of the frame protocol: which messages from the frame it takes.
import { FRAME_MESSAGE_KEYS, isRecord, MAX_EDIT_CHARS, type FrameKind } from './protocol';
import { randomUuid } from '../../lib/crypto';
import type { PreviewIdentity } from '../preview/build';

export const EDIT_TOO_LONG = 'Use one text block of at most 20,000 characters. Shorten the edit or undo it before saving.';
export const LOADING_TEXT = 'Loading page preview…';
export const NOT_LOADED = 'The preview did not finish loading. Try loading it again.';
export const INCOMPLETE = 'Some preview resources are taking longer to load. Showing the available page.';
export const FLUSH_TIMEOUT = 'Design did not finish saving its active edit. Try again.';
export const CANCEL_TIMEOUT = 'Design did not finish cancelling its edit. Try again.';
export const CANCEL_NO_FRAME = 'Design is not ready to cancel the edit.';
export const DESIGN_CLOSED = 'Design was closed before its edit finished saving.';

export const READY_TIMEOUT_MS = 6000;
export const FLUSH_WAIT_MS = 2000;
export const DEFAULT_VIEWPORT_WIDTH = 1440;

export type FrameMessage =
  | { kind: 'ready'; incomplete: boolean }
  | { kind: 'checkpoint'; request: string; target: string; text: string }
  | { kind: 'edit' | 'typing'; target: string; text: string }
  | { kind: 'dirty'; dirty: boolean }
  // The frame took the design view's last setDisabled.
  | { kind: 'disabled'; disabled: boolean }
  | { kind: 'flushed'; request: string }
  | { kind: 'section'; target: string }
  | { kind: 'scroll'; x: number; y: number }
  | { kind: 'cancelEdit' | 'undo' | 'save' | 'settings' | 'write' | 'augmented' | 'sendSection' | 'returnSection' | 'waiting' };

const CHECKPOINT_REQUEST = /^checkpoint-[1-9]\d{0,15}$/;
// Bounds of what a field may hold at all; longer edit texts are refused with EDIT_TOO_LONG.
const MAX_FIELD_CHARS = 64;
const MAX_MESSAGE_TEXT = 4 * MAX_EDIT_CHARS;

const isText = (value: unknown, limit = MAX_FIELD_CHARS): value is string =>
  typeof value === 'string' && value.length <= limit;

// The message as the design view takes it, or null: it must carry this document's
// identity, a known kind with exactly that kind's keys, and fields of the right types.
export function checkFrameMessage(data: unknown, identity: PreviewIdentity): FrameMessage | null {
  if (!isRecord(data)) return null;
  if (data.token !== identity.token || data.page !== identity.page || data.revision !== identity.revision) return null;
  const kind = data.kind as FrameKind;
  if (typeof kind !== 'string' || !Object.hasOwn(FRAME_MESSAGE_KEYS, kind)) return null;
  const count = Object.keys(data).length;
  if (!(FRAME_MESSAGE_KEYS[kind] as readonly number[]).includes(count)) return null;
  switch (kind) {
    case 'ready':
      if (count === 5 && typeof data.incomplete !== 'boolean') return null;
      return { kind, incomplete: data.incomplete === true };
    case 'checkpoint':
      if (!isText(data.request) || !CHECKPOINT_REQUEST.test(data.request)) return null;
      if (!isText(data.target) || !isText(data.text, MAX_MESSAGE_TEXT)) return null;
      return { kind, request: data.request, target: data.target, text: data.text };
    case 'edit':
    case 'typing':
      if (!isText(data.target) || !isText(data.text, MAX_MESSAGE_TEXT)) return null;
      return { kind, target: data.target, text: data.text };
    case 'dirty':
      return typeof data.dirty === 'boolean' ? { kind, dirty: data.dirty } : null;
    case 'disabled':
      return typeof data.disabled === 'boolean' ? { kind, disabled: data.disabled } : null;
    case 'flushed':
      return isText(data.request) ? { kind, request: data.request } : null;
    case 'section':
      return isText(data.target) ? { kind, target: data.target } : null;
    case 'scroll':
      return Number.isFinite(data.x) && Number.isFinite(data.y) ? { kind, x: data.x as number, y: data.y as number } : null;
    default:
      return { kind };
  }
}

// Whether an edit's text may be applied: one text block within the limit.
export const editTextFits = (text: string) => text.length <= MAX_EDIT_CHARS && !/[\r\n]/.test(text);

// A new identity for a document of the page: a random token without hyphens.
export function newIdentity(page: string, revision: number): PreviewIdentity {
  return { token: randomUuid().replace(/-/g, ''), page, revision };
}
