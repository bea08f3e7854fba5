// The frame's publishing part: one controller for the active document of the open vault,
// created when the panel first opens for it and disposed once another document (or
// vault) becomes active; its busy state drives the top bar's publish toggle.
import type { TopBarWork } from '../frame/api';
import { PublishingController, type PublishingControllerOptions } from './PublishingController';

export interface ActiveDocument {
  vaultPath: string;
  documentId: string;
}

export interface PublishingPartOptions {
  // The active document, none in the website workspace or without a document.
  active(): ActiveDocument | null;
  // Calls the listener whenever the active document may have changed.
  follow(listener: () => void): () => void;
  // The controller's other needs, for a document.
  create(document: ActiveDocument): PublishingControllerOptions;
}

export class PublishingPart implements TopBarWork {
  readonly #options: PublishingPartOptions;
  readonly #listeners = new Set<() => void>();
  #current: { key: string; controller: PublishingController; stop: () => void } | null = null;
  #following = false;

  constructor(options: PublishingPartOptions) {
    this.#options = options;
  }

  // Follows the active document from the first controller on.
  #follow(): void {
    if (this.#following) return;
    this.#following = true;
    this.#options.follow(() => {
      const active = this.#options.active();
      if (this.#current && (!active || keyOf(active) !== this.#current.key)) this.#drop();
    });
  }

  controller(): PublishingController | null {
    const active = this.#options.active();
    if (!active) return null;
    const key = keyOf(active);
    if (this.#current?.key !== key) {
      this.#follow();
      this.#drop();
      const controller = new PublishingController(this.#options.create(active));
      let busy = false;
      const stop = controller.subscribe((state) => {
        if ((state.busy !== null) === busy) return;
        busy = state.busy !== null;
        this.#tell();
      });
      this.#current = { key, controller, stop };
    }
    return this.#current!.controller;
  }

  busy(): boolean {
    return this.#current?.controller.state.busy != null;
  }

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.#listeners.add(entry);
    return () => void this.#listeners.delete(entry);
  }

  #drop(): void {
    const current = this.#current;
    if (!current) return;
    this.#current = null;
    current.stop();
    current.controller.dispose();
    this.#tell();
  }

  #tell(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

const keyOf = ({ vaultPath, documentId }: ActiveDocument) => JSON.stringify([vaultPath, documentId]);
