// The frame's dialogs and panels: one table says what each is and which others it
// closes; the store knows which are open. A new screen adds its row here and its view
// to the frame's view table (Frame.tsx), and opens itself through the store.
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
  // Closes when the website workspace opens.
  readonly leavesForWebsite?: boolean;
  // Keeps the top bar revealed while open.
  readonly revealsTopBar?: boolean;
}

export const FRAME_PANELS = [
  { id: 'palette', dialog: true, leavesForWebsite: true, revealsTopBar: true },
  { id: 'open-choice', dialog: true },
  { id: 'blog-import', dialog: true },
  { id: 'settings', closesDialogs: true, closes: ['publishing'] },
  { id: 'context', closes: ['publishing'], ofDocument: true, leavesForWebsite: true, revealsTopBar: true },
  { id: 'publishing', closes: ['settings', 'context'], ofDocument: true, leavesForWebsite: true, revealsTopBar: true },
] as const satisfies readonly PanelSpec[];

export type PanelId = (typeof FRAME_PANELS)[number]['id'];

export interface PanelState {
  // The open panels and dialogs, in the order they opened.
  open: readonly PanelId[];
}

export class PanelStore extends Store<PanelState> {
  readonly #specs: ReadonlyMap<PanelId, PanelSpec>;

  constructor(specs: readonly PanelSpec[] = FRAME_PANELS) {
    super({ open: [] });
    this.#specs = new Map(specs.map((spec) => [spec.id as PanelId, spec]));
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

  // The website workspace opens.
  leaveForWebsite(): void {
    this.#set(this.state.open.filter((id) => !this.#spec(id).leavesForWebsite));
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
