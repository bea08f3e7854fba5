// The frame's dialogs and panels: one table says what each is and which others it
// closes; the store knows which are open. The frame's own are below; a feature adds its
// row, with its view, as the frame is built (`FrameApi.addPanel`, api.ts), and opens itself
// through the store.
import { Store } from '../lib/store';

export interface PanelSpec {
  readonly id: string;
  // Dialogs are exclusive: opening one closes the one open.
  readonly dialog?: boolean;
  // Opening this one closes every dialog.
  readonly closesDialogs?: boolean;
  // Opening this one closes these.
  readonly closes?: readonly string[];
  // Belongs to the active document: closes when another document (or vault) becomes
  // active.
  readonly ofDocument?: boolean;
  // Closes when a screen is shown in place of the document.
  readonly leavesWithDocument?: boolean;
  // Keeps the top bar revealed while open.
  readonly revealsTopBar?: boolean;
}

export const FRAME_PANELS = [
  { id: 'palette', dialog: true, leavesWithDocument: true, revealsTopBar: true },
  { id: 'open-choice', dialog: true },
] as const satisfies readonly PanelSpec[];

export type PanelId = string;

export interface PanelState {
  // The open panels and dialogs, in the order they opened.
  open: readonly PanelId[];
}

export class PanelStore extends Store<PanelState> {
  readonly #specs: Map<PanelId, PanelSpec>;

  constructor(specs: readonly PanelSpec[] = FRAME_PANELS) {
    super({ open: [] });
    this.#specs = new Map(specs.map((spec) => [spec.id, spec]));
  }

  // The ids of the table, in the order they were added.
  get ids(): readonly PanelId[] {
    return [...this.#specs.keys()];
  }

  add(spec: PanelSpec): void {
    if (this.#specs.has(spec.id)) throw new Error(`panel ${spec.id} added twice`);
    this.#specs.set(spec.id, spec);
  }

  isOpen(id: PanelId): boolean {
    return this.state.open.includes(id);
  }

  // The open dialog, or null.
  get dialog(): PanelId | null {
    return this.state.open.find((id) => this.#spec(id).dialog) ?? null;
  }

  get revealsTopBar(): boolean {
    return this.state.open.some((id) => this.#spec(id).revealsTopBar);
  }

  open(id: PanelId): void {
    const spec = this.#spec(id);
    const closed = (other: PanelId) =>
      other === id ||
      (spec.closes ?? []).includes(other) ||
      ((spec.dialog || spec.closesDialogs) === true && this.#spec(other).dialog === true);
    this.#set([...this.state.open.filter((other) => !closed(other)), id]);
  }

  close(id: PanelId): void {
    this.#set(this.state.open.filter((other) => other !== id));
  }

  toggle(id: PanelId): void {
    if (this.isOpen(id)) this.close(id);
    else this.open(id);
  }

  // Another document (or vault) became active.
  closeDocumentPanels(): void {
    this.#set(this.state.open.filter((id) => !this.#spec(id).ofDocument));
  }

  // A screen is shown in place of the document.
  leaveDocument(): void {
    this.#set(this.state.open.filter((id) => !this.#spec(id).leavesWithDocument));
  }

  #spec(id: PanelId): PanelSpec {
    const spec = this.#specs.get(id);
    if (!spec) throw new Error(`unknown panel ${id}`);
    return spec;
  }

  #set(open: PanelId[]): void {
    const current = this.state.open;
    if (open.length === current.length && open.every((id, at) => id === current[at])) return;
    this.setState({ open });
  }
}
