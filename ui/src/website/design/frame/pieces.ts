// Puts a piece of the body's content in place, as the document's own parse would have: the
// markup parsed inert (in a template) and moved to the end of the element the piece names,
// before `anchor` at the body's level. False when the piece names no element.
import type { ContentPiece } from '../protocol';

export function placePiece(body: HTMLElement, anchor: Node | null, piece: ContentPiece): boolean {
  let container: Element = body;
  for (const index of piece.path) {
    const child = container.children[index];
    if (!child) return false;
    container = child;
  }
  const template = body.ownerDocument.createElement('template');
  template.innerHTML = piece.html;
  container.insertBefore(template.content, container === body ? anchor : null);
  return true;
}

export const isPiece = (path: unknown, html: unknown): boolean =>
  Array.isArray(path) && path.every((index) => Number.isSafeInteger(index) && index >= 0) && typeof html === 'string';
