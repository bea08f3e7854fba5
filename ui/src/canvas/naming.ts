// Where a canvas keeps its things. A canvas is keyed by the SHA-256 of its owner
// document's id; everything stored per frame is named by the storage slug, which is that
// key, or the older slug of a canvas adopted from before canvases were keyed.
import { sha256Hex } from '../lib/crypto';

// The canvas key: lower-case hex SHA-256 of the document id's UTF-8 bytes.
export function canvasKey(documentId: string): Promise<string> {
  return sha256Hex(documentId);
}

const LEGACY_MAX = 64;

// The slug older canvases were stored under: the id lower-cased without its .md or .html
// ending; in each folder segment every run of other characters than a-z, 0-9 and "-"
// becomes one "-", with no "-" at either end; empty segments are dropped and the rest
// joined with "--", cut to 64 characters without a trailing "-"; "untitled" when empty.
export function legacySlug(documentId: string): string {
  const lower = documentId.toLowerCase().replace(/\.(md|html)$/, '');
  const segments = lower
    .split('/')
    .map((segment) =>
      segment
        .replace(/[^a-z0-9-]+/g, '-')
        .replace(/-+/g, '-')
        .replace(/^-|-$/g, ''),
    )
    .filter((segment) => segment !== '');
  const slug = segments.join('--').slice(0, LEGACY_MAX).replace(/-+$/, '');
  return slug === '' ? 'untitled' : slug;
}

// The storage slug a saved layout names: the canvas key when it names none (or no text)
// or the key itself, the legacy slug when it names that, else null (storage of another
// document).
export function storageSlugOf(stored: unknown, key: string, legacy: string): string | null {
  if (typeof stored !== 'string' || stored === key) return key;
  return stored === legacy ? legacy : null;
}

export const DOCUMENT_CONTEXT = '@document';

export const layoutKey = (slugOrKey: string) => `canvas/${slugOrKey}/layout`;
export const frameId = (n: number) => `frame-${n}`;
export const frameDocId = (slug: string, n: number) => `.quillo/canvas/${slug}/frame-${n}.md`;
export const chatKey = (slug: string, n: number) => `canvas/${slug}/frame-${n}-chat`;
export const frameRefKey = (slug: string, n: number) => `${slug}/frame-${n}`;
export const documentRefKey = (key: string) => `documents/${key}`;
