// The actions on files: New and Open through the native dialog, with the vault switch
// and its rollback when the chosen document cannot be opened; creating a document of the
// open vault; the Word actions. It is the file action context handed to the palette and
// the Word actions.
import type { DocumentBackend } from '../backend/areas/documents';
import { FILE_ACTION_RUNNING, type DocumentController, type OpenOutcome } from '../document';
import type { DocFormat } from '../editor';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import { STORAGE_KEYS, writeLocal } from '../lib/storage';
import type { NoticeStore } from '../frame/notices';
import type { PanelStore } from '../frame/panels';
import type { FileActionContext, FrameParts, ShownInstead, WordActionId } from '../frame/parts';

export const CANVAS_WORK_RUNNING = 'Wait for the current canvas work to finish before changing documents.';
export const NO_FILE_DIALOGS = 'File dialogs are available in the Quillo Mac app.';

export interface FileActionDeps {
  controller: DocumentController;
  backend: Pick<DocumentBackend, 'chooseDocument'>;
  // The user's home folder, to compare a chosen folder with a vault opened as "~/…".
  homeDir?: () => Promise<string>;
  parts: FrameParts;
  panels: PanelStore;
  notices: NoticeStore;
  // The screen shown in place of the document, or null.
  shownInstead(): ShownInstead | null;
  // A setting that shows the screen in place of the document is being changed.
  changing(): boolean;
}

const trimSlashes = (path: string) => path.replace(/\/+$/, '') || '/';

export class FileActions implements FileActionContext {
  readonly #deps: FileActionDeps;

  constructor(deps: FileActionDeps) {
    this.#deps = deps;
  }

  // ---- The file action context ----

  beginFileAction(): boolean {
    const { controller, parts, notices } = this.#deps;
    const instead = this.#deps.shownInstead();
    if (instead) {
      instead.refuse();
      return false;
    }
    const { fileAction, openings } = controller.state;
    if (fileAction || openings > 0 || parts.canvas.running()) {
      notices.show(FILE_ACTION_RUNNING);
      return false;
    }
    controller.setFileAction(true);
    return true;
  }

  endFileAction(): void {
    this.#deps.controller.setFileAction(false);
  }

  openDocument(id: string, options?: { force?: boolean }): Promise<OpenOutcome> {
    return this.#deps.controller.openDocument(id, options);
  }

  pendingProposals(): number {
    return this.#deps.parts.proposals.pending();
  }

  activeDocumentId(): string | null {
    return this.#deps.shownInstead() ? null : (this.#deps.controller.session?.id ?? null);
  }

  newDocument(): Promise<void> {
    return this.requestNew();
  }

  openDocumentChoice(): void {
    void this.requestOpen();
  }

  showNotice(text: string): void {
    this.#deps.notices.show(text);
  }

  async flushActiveDocument(): Promise<boolean> {
    const { controller } = this.#deps;
    if (this.#deps.shownInstead() || !controller.session) return false;
    return controller.saveBeforeAction();
  }

  // ---- Creating, New and Open ----

  // A new document of the open vault, titled, then opened.
  async createDocument(title: string, format: DocFormat): Promise<void> {
    const { controller, notices } = this.#deps;
    let id: string;
    try {
      id = await controller.vault.create(title, format);
    } catch (error) {
      notices.show(`Could not create document: ${errorMessage(error)}`);
      return;
    }
    await controller.openDocument(id);
  }

  requestNew(): Promise<void> {
    if (!this.#mayChangeDocument()) return Promise.resolve();
    return this.#choose(true);
  }

  // Open first offers the open choice; a forced open goes straight to the dialog.
  async requestOpen({ force = false }: { force?: boolean } = {}): Promise<void> {
    if (!this.#mayChangeDocument()) return;
    if (!force) {
      this.#deps.panels.open('open-choice');
      return;
    }
    await this.#choose(false);
  }

  async wordAction(id: WordActionId): Promise<void> {
    const { parts } = this.#deps;
    const instead = this.#deps.shownInstead();
    if (instead) {
      instead.refuse();
      return;
    }
    if (parts.word.enabled(id, this)) await parts.word.run(id, this);
  }

  // Whether New or Open may start now; false when it is to be ignored.
  #mayChangeDocument(): boolean {
    const { controller, parts, notices } = this.#deps;
    if (this.#deps.changing()) return false;
    const instead = this.#deps.shownInstead();
    if (instead) {
      instead.openChooser();
      return false;
    }
    const { fileAction, openings } = controller.state;
    if (fileAction || openings > 0) return false;
    if (parts.canvas.running()) {
      notices.show(CANVAS_WORK_RUNNING);
      return false;
    }
    return true;
  }

  async #choose(create: boolean): Promise<void> {
    const { controller, backend, parts, notices } = this.#deps;
    const chooseDocument = backend.chooseDocument;
    if (!chooseDocument) {
      notices.show(platformText(NO_FILE_DIALOGS));
      return;
    }
    if (!this.beginFileAction()) return;
    const failure = (message: string) => `${create ? 'Could not create document' : 'Could not open document'}: ${message}`;
    const previousVault = controller.vault.path;
    const previousDoc = controller.session?.id ?? null;
    let switching = false;
    try {
      if (!(await controller.saveBeforeAction())) return;
      const location = await chooseDocument.call(backend, create);
      if (!location) return;
      if (location.word) {
        await parts.word.importFile(location.word, this);
        return;
      }
      if (!(await controller.saveBeforeAction())) return;
      if (previousVault !== null && (await this.#sameFolder(location.folder, previousVault))) {
        await controller.vault.refresh();
        const outcome = await controller.openDocument(location.id, { force: true });
        if (outcome.kind === 'failed') notices.show(failure(outcome.message));
        return;
      }
      switching = true;
      controller.clearActive();
      await parts.canvas.flushLayouts();
      await parts.canvas.disposeAll();
      await controller.vault.open(location.folder);
      const outcome = await controller.openDocument(location.id, { force: true });
      if (outcome.kind === 'failed') throw outcome.message;
      if (outcome.kind !== 'opened') throw `${location.id} could not be opened`;
      writeLocal(STORAGE_KEYS.lastVault, location.folder);
      notices.dismiss();
    } catch (error) {
      const message = errorMessage(error);
      if (switching && previousVault !== null) {
        const restoreFailure = await this.#restore(previousVault, previousDoc);
        if (restoreFailure !== null) {
          notices.show(`Could not restore ${previousVault}: ${restoreFailure}. Your document was saved before switching.`);
          return;
        }
      }
      notices.show(failure(message));
    } finally {
      this.endFileAction();
    }
  }

  // Reopens the vault and the document shown before a failed switch; null when that
  // worked, else why not.
  async #restore(vault: string, doc: string | null): Promise<string | null> {
    const { controller } = this.#deps;
    controller.clearActive();
    try {
      await controller.vault.open(vault);
    } catch (error) {
      return errorMessage(error);
    }
    if (doc === null) return null;
    const outcome = await controller.openDocument(doc, { force: true });
    if (outcome.kind === 'failed') return outcome.message;
    return controller.session?.id === doc ? null : `${doc} could not be opened`;
  }

  async #sameFolder(folder: string, vault: string): Promise<boolean> {
    const homeDir = this.#deps.homeDir;
    let expanded = vault;
    if (vault.startsWith('~/') && homeDir) {
      try {
        expanded = `${trimSlashes(await homeDir())}/${vault.slice(2)}`;
      } catch {
        return false;
      }
    }
    return trimSlashes(folder) === trimSlashes(expanded);
  }
}
