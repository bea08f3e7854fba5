// Sections: the top-level blocks of a document, as the transfer rail and the section
// picker hand them to the canvas. One selected-section store per front end holds the
// block the user selected with its handle.
import { Fragment, type Node as PMNode } from 'prosemirror-model';
import { Store } from '../lib/store';
import { cutText } from '../lib/text';
import { htmlBodyOf } from './htmlPage';
import { markdownOf } from './markdown';
import { schema } from './schema';

export interface Section {
  from: number;
  to: number;
  // The block alone written as Markdown, and as the body of an HTML page.
  text: string;
  html: string;
}

// A document holding the given blocks only.
export function docOfBlocks(blocks: readonly PMNode[]): PMNode {
  return schema.topNodeType.create(null, Fragment.fromArray([...blocks]));
}

// The section of the top-level block starting at `from`, or null when none starts there.
export function sectionAt(doc: PMNode, from: number): Section | null {
  if (from < 0 || from >= doc.content.size) return null;
  const $pos = doc.resolve(from);
  const node = $pos.depth === 0 ? $pos.nodeAfter : null;
  if (!node) return null;
  const alone = docOfBlocks([node]);
  return { from, to: from + node.nodeSize, text: markdownOf(alone), html: htmlBodyOf(alone) };
}

export interface SelectedSectionState {
  current: Section | null;
}

export class SelectedSectionStore extends Store<SelectedSectionState> {
  constructor() {
    super({ current: null });
  }

  get current(): Section | null {
    return this.state.current;
  }

  set(section: Section): void {
    this.setState({ current: section });
  }

  clear(): void {
    if (this.state.current !== null) this.setState({ current: null });
  }
}

// ---- The section picker's list ----

export interface PickerEntry {
  index: number;
  from: number;
  kind: string;
  label: string;
}

export const LABEL_MAX = 180;

function firstImageAlt(node: PMNode): string | null {
  let alt: string | null = null;
  node.descendants((child) => {
    if (alt !== null) return false;
    if (child.type.name === 'image') alt = (child.attrs.alt as string | null) || 'Image';
    return alt === null;
  });
  if (node.type.name === 'image') alt = (node.attrs.alt as string | null) || 'Image';
  return alt;
}

// The document's blocks that are not empty when written as Markdown, with their kind and
// a label: the text trimmed, else the alt of its first image, else the kind.
export function pickerEntries(doc: PMNode): PickerEntry[] {
  const entries: PickerEntry[] = [];
  doc.forEach((node, offset, index) => {
    if (markdownOf(docOfBlocks([node])).trim() === '') return;
    const kind = node.type.name.replace(/_/g, ' ');
    const text = node.textContent.trim();
    const label = text || firstImageAlt(node) || kind;
    entries.push({ index, from: offset, kind, label: cutText(label, LABEL_MAX) });
  });
  return entries;
}

// The Markdown of the chosen blocks, in document order.
export function markdownOfBlocks(doc: PMNode, indexes: Iterable<number>): string {
  const chosen = new Set(indexes);
  const blocks: PMNode[] = [];
  doc.forEach((node, _offset, index) => {
    if (chosen.has(index)) blocks.push(node);
  });
  return markdownOf(docOfBlocks(blocks));
}
