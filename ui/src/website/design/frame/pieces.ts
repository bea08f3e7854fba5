// Puts a piece of the body's content in place, as the document's own parse would have: the
// markup parsed inert (in a template) and moved to the end of the element the piece names,
// before `anchor` at the body's level. False when the piece names no element.
//
// While the pieces arrive, each element a piece places is held out of rendering where it is
// off screen (`content-visibility: auto`, a guessed size), so that the engine lays out what
// is on screen rather than the whole page so far at every rendering update. Once the last
// piece is in, the held elements are given back their own style a few at a time, each step
// laying out only what it gave back, and the page is exactly as parsed before anything reads
// its layout.
import type { ContentPiece } from '../protocol';

// An element held out of rendering, and its own `style` attribute to give back.
interface Held {
  element: HTMLElement;
  style: string | null;
}
const HELD_STYLE = 'content-visibility:auto;contain-intrinsic-size:auto 100px';

export class Placement {
  readonly #held: Held[] = [];

  constructor(readonly body: HTMLElement, readonly anchor: Node | null) {}

  place(piece: ContentPiece): boolean {
    return placePiece(this.body, this.anchor, piece, (fragment) => {
      for (const element of Array.from(fragment.children)) {
        const style = element.getAttribute('style');
        if (!(element instanceof HTMLElement) || /content-visibility|contain-intrinsic/i.test(style ?? '')) continue;
        this.#held.push({ element, style });
        element.setAttribute('style', style ? `${style};${HELD_STYLE}` : HELD_STYLE);
      }
    });
  }

  // Gives every held element its own style back, in the order they were placed (a holder
  // before what it holds), a few a task, then resolves.
  async release(): Promise<void> {
    await inSteps(this.body, this.#held.splice(0), ({ element, style }) => {
      if (style === null) element.removeAttribute('style');
      else element.setAttribute('style', style);
    });
  }
}

// Applies `change` to each item in turn, a step of about `stepMs` a task: each step's style
// and layout done in that step (as `body` is measured), rather than all at once at the next
// rendering update.
export async function inSteps<T>(body: HTMLElement, items: readonly T[], change: (item: T) => void, stepMs = 25): Promise<void> {
  let count = 4;
  let next = 0;
  while (next < items.length) {
    const started = performance.now();
    const end = Math.min(items.length, next + count);
    for (; next < end; next++) change(items[next]!);
    void body.offsetHeight;
    const took = performance.now() - started;
    count = took < stepMs / 2 ? count * 2 : took > stepMs * 2 ? Math.max(1, count >> 1) : count;
    if (next < items.length) await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

export function placePiece(
  body: HTMLElement,
  anchor: Node | null,
  piece: ContentPiece,
  prepare?: (fragment: DocumentFragment) => void,
): boolean {
  let container: Element = body;
  for (const index of piece.path) {
    const child = container.children[index];
    if (!child) return false;
    container = child;
  }
  const template = body.ownerDocument.createElement('template');
  template.innerHTML = piece.html;
  prepare?.(template.content);
  container.insertBefore(template.content, container === body ? anchor : null);
  return true;
}

export const isPiece = (path: unknown, html: unknown): boolean =>
  Array.isArray(path) && path.every((index) => Number.isSafeInteger(index) && index >= 0) && typeof html === 'string';
