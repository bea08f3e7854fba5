import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasStore } from '../canvas/CanvasStore';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { LOCAL_IMPORT_ORIGIN } from './capture';
import { RETURN_READY, SECTION_INSTRUCTION, TOO_MANY_FRAMES } from './sections';
import { WebsiteStore } from './store';
import { WorkspaceController } from './workspace';

const VAULT = '~/Quillo';
const HTML =
  '<html><head><title>Shop</title></head><body><main><div class="plans"><h2>Pricing</h2><p>Plans</p></div></main></body></html>';
let t: ScriptedBackend;
let canvas: CanvasStore;
let instruction: ((frameId: string) => string | null) | null;

async function openWorkspace(): Promise<WorkspaceController> {
  const store = new WebsiteStore({
    backend: t.backend,
    vaultPath: () => VAULT,
    canvasOf: (docId) => {
      canvas = new CanvasStore(t.backend, docId, VAULT);
      vi.spyOn(canvas, 'setFrameInstruction').mockImplementation((hook) => void (instruction = hook));
      return canvas;
    },
  });
  const controller = new WorkspaceController(store);
  await store.capture.importPage({ url: `${LOCAL_IMPORT_ORIGIN}shop.html`, html: HTML, fetched_at: 1 });
  await canvas.load();
  controller.setSideTab('canvas');
  return controller;
}

async function sendPricing(controller: WorkspaceController): Promise<string> {
  const { sections } = controller;
  sections.toggleMode();
  expect(sections.state.mode).toBe(true);
  sections.choose('ws-0-0');
  expect(sections.state).toMatchObject({ mode: false, selected: { label: 'div · Pricing', parent_id: null } });
  expect(sections.sendEnabled).toBe(true);
  await sections.send();
  expect(controller.store.state.error).toBeNull();
  return canvas.maximized!;
}

beforeEach(async () => {
  t = scriptedBackend();
  instruction = null;
  await t.backend.openVault(VAULT);
});

describe('section transfer', () => {
  it('sends a section to a maximised frame, returns the changed frame, and undoes the replacement', async () => {
    const controller = await openWorkspace();
    const { store, sections } = controller;
    const frameId = await sendPricing(controller);
    const frame = canvas.get(frameId)!;
    expect(frame.title).toBe('div · Pricing');
    expect(await t.disk(frame.docId)).toContain('```html\n<div class="plans"><h2>Pricing</h2><p>Plans</p></div>\n```');
    const stored = await t.standalone.websiteRead(store.page!.id);
    expect(stored.section_frames).toEqual([expect.objectContaining({ frame_id: frameId, base_revision: stored.draft_revision })]);
    expect(instruction?.(frameId)).toBe(SECTION_INSTRUCTION);
    expect(instruction?.('frame-99')).toBeNull();
    expect(sections.returnHint.text).toBe('Ask the agent to change this section before returning it');

    const changed = '<div class="plans"><h2>Pricing</h2><p>Plans for teams</p></div>';
    await t.standalone.writeDoc(frame.docId, `# Frame 1\n\n\`\`\`html\n${changed}\n\`\`\`\n`);
    await canvas.content(frameId);
    expect(sections.returnHint).toEqual({ text: RETURN_READY, enabled: true });
    await sections.returnSection();
    expect(store.state.error).toBeNull();
    const replaced = await t.standalone.websiteRead(store.page!.id);
    expect(replaced.draft_source_html).toContain(changed);
    expect(replaced.section_undo?.applied_revision).toBe(replaced.draft_revision);
    expect(await t.disk(replaced.doc_id)).toContain('Plans for teams');
    expect(sections.returnHint.text).toBe('Applied to the page. Select the section again to make further changes');

    await controller.edits.undo();
    expect(store.state.error).toBeNull();
    const restored = await t.standalone.websiteRead(store.page!.id);
    expect(restored.section_undo).toBeUndefined();
    expect(restored.draft_source_html ?? restored.original_html).toContain('<p>Plans</p>');
    expect(await t.disk(restored.doc_id)).not.toContain('Plans for teams');
    controller.dispose();
  });

  it('refuses the 51st section frame, leaving the page and canvas as they were', async () => {
    const controller = await openWorkspace();
    const { store, sections } = controller;
    await sendPricing(controller);
    const frame = store.page!.section_frames![0]!;
    await controller.work.guard('', () =>
      store.commitStructure({
        ...store.page!,
        draft_revision: store.page!.draft_revision + 1,
        section_frames: Array.from({ length: 50 }, (_, n) => ({ ...frame, frame_id: `frame-${n + 100}` })),
      }),
    );
    sections.choose('ws-0-0');
    const frames = canvas.frames.length;
    await sections.send();
    expect(store.state.error).toBe(TOO_MANY_FRAMES);
    expect(canvas.frames.length).toBe(frames);
    expect((await t.standalone.websiteRead(store.page!.id)).section_frames).toHaveLength(50);

    controller.dispose();
  });
});
