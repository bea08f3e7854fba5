import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { openWorkspace, typeHeading } from '../testing/websiteWorkspace';

let t: ScriptedBackend;

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('workspace undo', () => {
  it('undoes a recorded text change, then a structural one, each saved', async () => {
    const controller = await openWorkspace(t);
    const { store } = controller;
    const opened = store.page!;
    typeHeading(controller, 'Edited');
    await store.save();
    const edited = store.page!;
    controller.edits.history.record(opened, edited);

    await controller.edits.undo();
    expect(store.state.error).toBeNull();
    expect(controller.edits.history.size).toBe(0);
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
    controller.edits.history.record(before, store.page!);
    await controller.edits.undo();
    expect(store.state.error).toBeNull();
    const back = await t.standalone.websiteRead(opened.id);
    expect(back.draft_source_html).toBeUndefined();
    expect(store.page!.draft_source_html).toBeUndefined();
    expect(controller.edits.canUndo).toBe(false);
    controller.dispose();
  });

  it('undoes the last section replacement through its hook when nothing else can be undone', async () => {
    const controller = await openWorkspace(t);
    const { store } = controller;
    const page = store.page!;
    controller.edits.setSectionUndo((current) =>
      current.draft_source_html === undefined
        ? { ...current, draft_revision: current.draft_revision + 1, draft_source_html: current.original_html }
        : null,
    );
    expect(controller.edits.canUndo).toBe(true);
    await controller.edits.undo();
    expect((await t.standalone.websiteRead(page.id)).draft_source_html).toBe(page.original_html);
    expect(controller.edits.canUndo).toBe(false);
    controller.dispose();
  });
});
