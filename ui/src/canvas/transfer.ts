// What the transfer rail between the document and the canvas may do now, which key does
// what, and what a frame's text becomes when it is inserted into the document.
import { Fragment, type Node as PMNode } from 'prosemirror-model';
import { parseMarkdownBody, splitFrontMatter } from '../editor/markdown';

export const SEND_REQUEST = 'Work on this.';
export const DOCUMENT_CHANGED = 'The document changed. Review the updated sections before sending.';
export const sendFailed = (message: string) => `Could not send to canvas: ${message}`;

export interface RailInput {
  sectionSelected: boolean;
  selectedFrame: string | null;
  maximizedFrame: string | null;
  isRunning(frameId: string): boolean;
}

export interface RailState {
  // The maximized frame, or null for a new frame.
  sendTarget: string | null;
  busy: boolean;
  sendEnabled: boolean;
  // Shown as the rail's primary action.
  primary: boolean;
  insertFrame: string | null;
  insertEnabled: boolean;
}

export function railState({ sectionSelected, selectedFrame, maximizedFrame, isRunning }: RailInput): RailState {
  const busy = maximizedFrame !== null && isRunning(maximizedFrame);
  const sendEnabled = sectionSelected && !busy;
  const insertFrame = maximizedFrame ?? selectedFrame;
  return {
    sendTarget: maximizedFrame,
    busy,
    sendEnabled,
    primary: sendEnabled,
    insertFrame,
    insertEnabled: insertFrame !== null && !isRunning(insertFrame),
  };
}

export type RailAction = 'send' | 'insert';

export interface RailKeyContext {
  canvasOnLeft: boolean;
  pickerOpen: boolean;
}

// A field the user types in: not the article editor, whose keys the rail takes.
function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  return target instanceof HTMLElement && target.isContentEditable && !target.closest('.frame-document');
}

// Alt+→ sends and Alt+← inserts (the other way round with the canvas on the left); with
// Ctrl, Shift or Super held, repeated, while the picker is open or in a text field the
// press is not the rail's.
export function railKey(event: KeyboardEvent, { canvasOnLeft, pickerOpen }: RailKeyContext): RailAction | null {
  if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey || event.repeat) return null;
  if (pickerOpen || inTextField(event.target)) return null;
  const toCanvas = canvasOnLeft ? 'ArrowLeft' : 'ArrowRight';
  const toDocument = canvasOnLeft ? 'ArrowRight' : 'ArrowLeft';
  if (event.key === toCanvas) return 'send';
  if (event.key === toDocument) return 'insert';
  return null;
}

// The blocks a frame's text gives, read as Markdown: the frame's own numbered heading
// ("# Frame n", the first level-1 heading) is left out; null when nothing but an empty
// paragraph is left.
export function insertedBlocks(text: string, frameNumber: number): Fragment | null {
  const doc: PMNode = parseMarkdownBody(splitFrontMatter(text).body);
  const blocks: PMNode[] = [];
  let headingSeen = false;
  doc.forEach((node) => {
    const isTitle = !headingSeen && node.type.name === 'heading' && node.attrs.level === 1;
    if (isTitle) {
      headingSeen = true;
      if (node.textContent === `Frame ${frameNumber}`) return;
    }
    blocks.push(node);
  });
  const empty = blocks.length === 0 || (blocks.length === 1 && blocks[0]!.type.name === 'paragraph' && blocks[0]!.content.size === 0);
  return empty ? null : Fragment.fromArray(blocks);
}
