import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { openWorkspace, quietCanvas, typeHeading } from '../testing/websiteWorkspace';
import { STILL_CHANGING, WAIT_FOR_WORK } from './work';

let t: ScriptedBackend;
let running: string | null;

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
  running = null;
});

afterEach(() => {
  vi.useRealTimers();
});

describe('workspace flush', () => {
  it('gives up after three rounds while the draft keeps changing', async () => {
    const controller = await openWorkspace(t);
    let n = 0;
    controller.attachEditor({ flush: () => typeHeading(controller, `Still typing ${++n}`) } as unknown as DocumentEditor);
    expect(await controller.work.flush()).toBe(false);
    expect(controller.store.state.error).toBe(STILL_CHANGING);
    expect(n).toBe(6);

    controller.attachEditor(null);
    expect(await controller.work.flush()).toBe(true);
    expect(controller.store.state.error).toBeNull();
    controller.dispose();
  });

  it('is refused while a canvas frame runs', async () => {
    const controller = await openWorkspace(t, quietCanvas(() => running));
    typeHeading(controller, 'Waiting');
    running = 'frame-1';
    const saves = t.callsOf('websiteSave').length;
    expect(await controller.work.flush()).toBe(false);
    expect(controller.store.state.error).toBe(WAIT_FOR_WORK);
    expect(t.callsOf('websiteSave').length).toBe(saves);
    controller.dispose();
  });
});
