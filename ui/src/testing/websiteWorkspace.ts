// A website workspace for the tests of its parts: a new page created in a scripted back
// end's vault, with a canvas that offers only what the workspace asks of it.
import type { CanvasStore } from '../canvas/CanvasStore';
import { WebsiteStore } from '../website/store';
import { WorkspaceController } from '../website/workspace';
import type { ScriptedBackend } from './scriptedBackend';

export const WORKSPACE_VAULT = '~/Quillo';

// A canvas whose running frame is `running()`'s.
export function quietCanvas(running: () => string | null = () => null): CanvasStore {
  return {
    setArticleSource: () => undefined,
    setFrameInstruction: () => undefined,
    load: async () => undefined,
    get running() {
      return running();
    },
  } as unknown as CanvasStore;
}

// Opens the vault, creates a page and forgets the calls made so far.
export async function openWorkspace(t: ScriptedBackend, canvas = quietCanvas()): Promise<WorkspaceController> {
  await t.backend.openVault(WORKSPACE_VAULT);
  const controller = new WorkspaceController(
    new WebsiteStore({ backend: t.backend, vaultPath: () => WORKSPACE_VAULT, canvasOf: () => canvas }),
  );
  await controller.actions.createPage();
  if (!controller.store.page) throw new Error('the page was not created');
  t.calls.splice(0);
  return controller;
}

// Types `text` as the page's heading in the draft.
export function typeHeading(controller: WorkspaceController, text: string): void {
  const session = controller.store.session!;
  session.edit(session.buffer.replace(/(<h1[^>]*>)[^<]*/, `$1${text}`));
}
