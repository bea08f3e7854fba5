import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { FrameStore } from '../shell/FrameStore';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { screenRoot } from '../testing/screenRoot';
import { openWorkspace, quietCanvas, typeHeading, WORKSPACE_VAULT } from '../testing/websiteWorkspace';
import { STILL_CHANGING, WAIT_FOR_WORK } from './work';
import { WorkspaceHost } from './workspaceHost';
import { Workspace } from './WorkspaceView';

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

describe('the busy workspace', () => {
  const root = screenRoot();
  const workspace = () => root().querySelector('section[aria-label="Website workspace"]')!;
  // Whether each named button is enabled.
  const enabled = (...names: string[]) =>
    names.map((name) => {
      const button = [...root().querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
      if (!button) throw new Error(`no button ${name}`);
      return !button.disabled;
    });

  // While the busy guard runs an action, every other action it would refuse is offered
  // disabled: none is taken and then dropped.
  it('offers no action while busy, from its first paint on', async () => {
    await t.backend.openVault(WORKSPACE_VAULT);
    const host = new WorkspaceHost({
      backend: t.backend,
      orvane: t.backend,
      vaultPath: () => WORKSPACE_VAULT,
      canvasOf: () => quietCanvas(),
    });
    const frame = new FrameStore({ backend: t.backend, insideShell: false });
    const listing = t.hold('websiteList');
    // As painted, before any effect runs: the pages are already being listed.
    render(h(Workspace, { frame, host }), root());
    expect(workspace().getAttribute('aria-busy')).toBe('true');
    expect(enabled('New page', 'Import HTML', 'Import page')).toEqual([false, false, false]);
    // The screen's effects run after the paint.
    await act(async () => {
      listing();
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(workspace().getAttribute('aria-busy')).toBe('false');
    expect(enabled('New page', 'Import HTML')).toEqual([true, true]);

    // A save asked for meanwhile is refused with the error banner, whose actions wait too.
    const controller = host.controller!;
    let finish = () => {};
    let work!: Promise<void>;
    await act(async () => {
      work = controller.work.guard('Updating page…', () => new Promise<void>((resolve) => (finish = resolve)));
      await controller.work.flush();
    });
    expect(root().querySelector('.website-banner.is-error p')!.textContent).toBe(WAIT_FOR_WORK);
    expect(enabled('Retry save', 'Undo last edit', 'New page')).toEqual([false, false, false]);
    await act(async () => {
      finish();
      await work;
    });
    expect(enabled('Retry save', 'New page')).toEqual([true, true]);
  });
});
