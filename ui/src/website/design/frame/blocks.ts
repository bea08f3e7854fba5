// The blocks of a large page that the engine may leave unrendered while they are off
// screen (`content-visibility: auto`, their last size kept), so that a key typed into one
// target lays out and paints what is on screen rather than the whole page. A block is
// taken only where that changes nothing the page shows: a block in the normal flow of a
// block container, its content within its padding box, nothing in it placed against a box
// outside it, and its place and size the same once contained.

// What the choice reads of an element (the frame reads it from the laid-out document).
export interface BlockLayout<N> {
  // The element's element children, in order.
  children(node: N): readonly N[];
  display(node: N): string;
  position(node: N): string;
  float(node: N): string;
  // The element's height, in px.
  height(node: N): number;
}

// Block containers whose children flow as blocks.
const CONTAINERS = new Set(['block', 'flow-root']);
// Blocks that may be contained: a list item's marker can sit outside its box, and a table
// or a flex or grid item sizes itself from its content, which an unrendered block does not have.
const BLOCKS = new Set(['block', 'flow-root']);
// A block this many screens tall is taken apart into its own blocks, where it can be.
const TALL_SCREENS = 2;
const MAX_DEPTH = 6;

// The candidate blocks under `root` (the body): its children, a tall one replaced by its
// own children. Whether each is safe once contained is for the caller to check.
export function candidateBlocks<N>(root: N, screen: number, layout: BlockLayout<N>): N[] {
  const found: N[] = [];
  const visit = (parent: N, depth: number) => {
    if (!CONTAINERS.has(layout.display(parent))) return;
    for (const child of layout.children(parent)) {
      if (!BLOCKS.has(layout.display(child))) continue;
      const position = layout.position(child);
      if ((position !== 'static' && position !== 'relative') || layout.float(child) !== 'none') continue;
      const height = layout.height(child);
      if (height <= 0) continue;
      const before = found.length;
      if (height > TALL_SCREENS * screen && depth < MAX_DEPTH) visit(child, depth + 1);
      // A tall block with no blocks of its own to take is taken whole.
      if (found.length === before) found.push(child);
    }
  };
  visit(root, 0);
  return found;
}

// Whether containing blocks pays: a page shorter than this many screens is drawn whole.
export const MIN_PAGE_SCREENS = 3;
// The least height, in px, taken for a screen.
export const MIN_SCREEN = 600;
