// What the application frame calls of the website workspace; the workspace screen, when
// shown, puts its controller here.
import type { CanvasStore } from '../canvas/CanvasStore';
import type { WebsiteStoreOptions } from './store';
import { WorkspaceController } from './workspace';

export class WorkspaceHost {
  readonly #options: WebsiteStoreOptions;
  #controller: WorkspaceController | null = null;
  #pendingChooser = false;

  constructor(options: WebsiteStoreOptions) {
    this.#options = options;
  }

  // A workspace for the screen that opens now, on the vault open now.
  createController(): WorkspaceController {
    return new WorkspaceController(this.#options);
  }

  get controller(): WorkspaceController | null {
    return this.#controller;
  }

  attach(controller: WorkspaceController | null): void {
    this.#controller = controller;
    if (controller && this.#pendingChooser) controller.openPageChooser();
    this.#pendingChooser = false;
  }

  flush = async (): Promise<boolean> => (this.#controller ? this.#controller.work.flush() : true);

  openPageChooser = (): void => {
    if (this.#controller) this.#controller.openPageChooser();
    else this.#pendingChooser = true;
  };

  getContextStore = (): CanvasStore | null => this.#controller?.contextStore ?? null;

  // Why the last flush failed, as the workspace shows it.
  lastError(): string | null {
    return this.#controller?.store.state.error ?? null;
  }
}
