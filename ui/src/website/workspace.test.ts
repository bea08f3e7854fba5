import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasStore } from '../canvas/CanvasStore';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { WebsiteStore } from './store';
import { STILL_CHANGING, WAIT_FOR_WORK, WorkspaceController } from './workspace';

const VAULT = '~/Quillo';
let t: ScriptedBackend;
let running: string | null;

// A canvas with only what the workspace asks of it.
const canvas = {
  setArticleSource: () => undefined,
  setFrameInstruction: () => undefined,
  load: async () => undefined,
  get running() {
    return running;
  },
} as unknown as CanvasStore;

async function openWorkspace(): Promise<WorkspaceController> {
  const controller = new WorkspaceController(
    new WebsiteStore({ backend: t.backend, vaultPath: () => VAULT, canvasOf: () => canvas }),
  );
  await controller.createPage();
  expect(controller.store.page).not.toBeNull();
  // Only what comes after opening is looked at.
  t.calls.splice(0);
  return controller;
}

function type(controller: WorkspaceController, text: string): void {
  const session = controller.store.session!;
  session.edit(session.buffer.replace(/(<h1[^>]*>)[^<]*/, `$1${text}`));
}

beforeEach(async () => {
  vi.useFakeTimers();
  t = scriptedBackend();
  running = null;
  await t.backend.openVault(VAULT);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('workspace flush', () => {
  it('gives up after three rounds while the draft keeps changing', async () => {
    const controller = await openWorkspace();
    let n = 0;
    controller.attachEditor({ flush: () => type(controller, `Still typing ${++n}`) } as unknown as DocumentEditor);
    expect(await controller.flush()).toBe(false);
    expect(controller.store.state.error).toBe(STILL_CHANGING);
    expect(n).toBe(6);

    controller.attachEditor(null);
    expect(await controller.flush()).toBe(true);
    expect(controller.store.state.error).toBeNull();
    controller.dispose();
  });

  it('is refused while a canvas frame runs', async () => {
    const controller = await openWorkspace();
    type(controller, 'Waiting');
    running = 'frame-1';
    const saves = t.callsOf('websiteSave').length;
    expect(await controller.flush()).toBe(false);
    expect(controller.store.state.error).toBe(WAIT_FOR_WORK);
    expect(t.callsOf('websiteSave').length).toBe(saves);
    controller.dispose();
  });
});

describe('workspace undo', () => {
  it('undoes a recorded text change, then a structural one, each saved', async () => {
    const controller = await openWorkspace();
    const { store } = controller;
    const opened = store.page!;
    type(controller, 'Edited');
    await store.save();
    const edited = store.page!;
    controller.history.record(opened, edited);

    await controller.undo();
    expect(store.state.error).toBeNull();
    expect(controller.history.size).toBe(0);
    const restored = await t.standalone.websiteRead(opened.id);
    expect(restored.draft_html).not.toContain('Edited');
    expect(restored.draft_revision).toBe(edited.draft_revision + 1);
    expect(store.savedLocally).toBe(true);

    // A structure replaced, then undone in one step.
    const before = store.page!;
    await store.commitStructure({
      ...before,
      draft_revision: before.draft_revision + 1,
      draft_source_html: before.original_html.replace('<section>', '<section class="wide">'),
    });
    controller.history.record(before, store.page!);
    await controller.undo();
    expect(store.state.error).toBeNull();
    const back = await t.standalone.websiteRead(opened.id);
    expect(back.draft_source_html).toBeUndefined();
    expect(store.page!.draft_source_html).toBeUndefined();
    expect(controller.canUndo).toBe(false);
    controller.dispose();
  });

  it('undoes the last section replacement through its hook when nothing else can be undone', async () => {
    const controller = await openWorkspace();
    const { store } = controller;
    const page = store.page!;
    controller.setSectionUndo((current) =>
      current.draft_source_html === undefined
        ? { ...current, draft_revision: current.draft_revision + 1, draft_source_html: current.original_html }
        : null,
    );
    expect(controller.canUndo).toBe(true);
    await controller.undo();
    expect((await t.standalone.websiteRead(page.id)).draft_source_html).toBe(page.original_html);
    expect(controller.canUndo).toBe(false);
    controller.dispose();
  });
});
