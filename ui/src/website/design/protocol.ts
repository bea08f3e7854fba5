// The messages between the design view and the script inside its frame. Every message
// carries the preview identity (token, page, revision) and its kind; one is accepted only
// with exactly the keys its kind has.

export const MAX_EDIT_CHARS = 20_000;

// Keys of each message kind, identity and kind included.
export const FRAME_MESSAGE_KEYS = {
  ready: [5, 4],
  checkpoint: [7],
  edit: [6],
  typing: [6],
  dirty: [5],
  disabled: [5],
  flushed: [5],
  cancelEdit: [4],
  undo: [4],
  save: [4],
  settings: [4],
  write: [4],
  augmented: [4],
  sendSection: [4],
  returnSection: [4],
  section: [5],
  scroll: [6],
  // The script runs and waits for the body's content.
  waiting: [4],
} as const satisfies Record<string, readonly number[]>;

export const HOST_MESSAGE_KEYS = {
  checkpointed: 7,
  setDisabled: 5,
  selectTarget: 6,
  hoverTarget: 5,
  sectionMode: 6,
  transferState: 6,
  cancelEdit: 5,
  restore: 6,
  flush: 5,
  // One piece of the body's content: index, path and html.
  content: 7,
} as const satisfies Record<string, number>;

export type FrameKind = keyof typeof FRAME_MESSAGE_KEYS;
export type HostKind = keyof typeof HOST_MESSAGE_KEYS;

// What the in-frame script reads from the config placed beside it.
export interface FrameConfig {
  token: string;
  page: string;
  revision: number;
  readOnly: boolean;
  // The platform's primary shortcut modifier.
  primary: 'ctrl' | 'meta';
  // How many pieces of the body's content the design view hands over once the script
  // runs (a large page's document is parsed a piece at a time); 0 when it is all there.
  pieces: number;
}

// A piece of the body's content: markup that goes at the end of the element at `path`
// (element child indices from the body; at the body's level, before the script).
export interface ContentPiece {
  path: number[];
  html: string;
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// The highlight attributes of one document.
export const reviewAttribute = (token: string) => `data-quillo-review-${token}`;
export const hoverAttribute = (token: string) => `data-quillo-hover-${token}`;
export const sectionAttribute = (token: string) => `data-quillo-section-${token}`;
