// Reading a canvas's saved layout record: the record of the canvas key, or the sign that
// only an older canvas exists, checked against the document it must belong to. Whatever
// keeps the canvas from being used is told to its recovery.
import type { CanvasBackend } from '../backend/areas/canvas';
import type { DocumentBackend } from '../backend/areas/documents';
import { errorMessage } from '../lib/errors';
import type { LegacyRecovery } from './legacyRecovery';
import { layoutKey, storageSlugOf } from './naming';
import { parseObject, readFrame, type Frame } from './records';

export const CANVAS_READ_FAILED = 'Could not read the saved canvas. Retry opening it before making changes.';
export const CANVAS_UNREADABLE =
  'The saved canvas could not be read. Its files have been kept; restore the saved canvas before continuing.';
export const CANVAS_OF_OTHER_DOCUMENT = 'This canvas belongs to a different document. Its history was not loaded.';
export const STORAGE_MISMATCH = 'The canvas storage does not match this document.';

export type LayoutReadBackend = Pick<DocumentBackend, 'stateRead'> & CanvasBackend;

export interface ReadLayout {
  // Where the frames are stored: the canvas key, or the older slug the document owns.
  slug: string;
  record: Record<string, unknown>;
  frames: Frame[];
  // A frame was given a conversation id it did not have, which must be saved at once.
  freshIdentity: boolean;
}

// The saved layout of the document's canvas, or null when the canvas cannot be used (its
// recovery was told why) or was let go meanwhile.
export async function readLayout(
  backend: LayoutReadBackend,
  docId: string,
  key: string,
  recovery: LegacyRecovery,
  closed: () => boolean,
): Promise<ReadLayout | null> {
  let text: string | null;
  try {
    text = await backend.stateRead(layoutKey(key));
    if (text === null && (await backend.stateRead(layoutKey(recovery.legacy))) !== null) {
      if (!closed()) recovery.requireOwner();
      return null;
    }
  } catch {
    if (!closed()) recovery.refuse(CANVAS_READ_FAILED);
    return null;
  }
  if (closed()) return null;

  const record = text === null ? {} : parseObject(text);
  const refuse = (recoveryError: string) => {
    if (!closed()) recovery.refuse(recoveryError);
    return null;
  };
  if (!record) return refuse(CANVAS_UNREADABLE);
  if ('documentId' in record && record.documentId !== docId) return refuse(CANVAS_OF_OTHER_DOCUMENT);
  const slug = storageSlugOf(record.storageSlug, key, recovery.legacy);
  if (slug === null) return refuse(STORAGE_MISMATCH);
  if (slug !== key) {
    try {
      await backend.claimCanvasOwnership(slug, docId);
    } catch (error) {
      return refuse(errorMessage(error));
    }
    if (closed()) return null;
  }

  const frames: Frame[] = [];
  let freshIdentity = false;
  for (const element of Array.isArray(record.frames) ? record.frames : []) {
    const read = readFrame(element, slug);
    if (!read) continue;
    frames.push(read.frame);
    freshIdentity ||= read.fresh;
  }
  return { slug, record, frames, freshIdentity };
}
