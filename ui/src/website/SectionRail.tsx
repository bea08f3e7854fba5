// The transfer rail between the website and its canvas (send the selected section, return
// the section frame, resize the canvas pane), with Alt+→ and Alt+← anywhere in the window,
// and the side panel's section tools above the canvas.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import '../canvas/rail.css';
import type { CanvasStore } from '../canvas/CanvasStore';
import { railKey } from '../canvas/transfer';
import { platformText } from '../lib/platformWords';
import { Store } from '../lib/store';
import { useStore } from '../lib/useStore';
import { Icon } from '../lib/icons';
import { RETURN_POSSIBLE_TEXT, SELECTING_TEXT, SEND_HINT, SEND_NEEDS_SECTION } from './sectionTransfer';
import { PANE_WIDTH, type WorkspaceController } from './workspace';

// A grip drag begins past this movement; its arrow keys move the split by this much.
const DRAG_THRESHOLD_PX = 2;
export const GRIP_STEP_PX = 16;
const MIN_PANE_WIDTH = 80;

const NO_CANVAS = new Store<null>(null);

// Follows everything the rail's and the tools' states are made of.
function useSectionState(controller: WorkspaceController): CanvasStore | null {
  useStore(controller);
  useStore(controller.design);
  useStore(controller.store);
  useStore(controller.sections);
  const canvas = controller.store.draft.canvas;
  useStore((canvas ?? NO_CANVAS) as unknown as Store<unknown>);
  return canvas;
}

export function WebsiteRail({ controller, bench }: { controller: WorkspaceController; bench: RefObject<HTMLDivElement> }) {
  useSectionState(controller);
  const { sections } = controller;
  const hint = sections.returnHint;
  const sendEnabled = sections.sendEnabled;
  // One transfer at a time, from the keys or the buttons.
  const running = useRef(false);
  const run = (action: 'send' | 'return') => {
    if (running.current) return;
    const work = action === 'send' ? sections.send() : sections.returnSection();
    running.current = true;
    void work.finally(() => {
      running.current = false;
    });
  };

  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Escape ends section mode.
      if (event.key === 'Escape' && sections.state.mode) sections.patchMode(false);
      const action = railKey(event, { canvasOnLeft: false, pickerOpen: false });
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      latest.current(action === 'send' ? 'send' : 'return');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div class="frame-rail transfer-rail website-rail" role="toolbar" aria-orientation="vertical" aria-label="Transfer between website and canvas">
      <button
        type="button"
        class={sendEnabled ? 'rail-button rail-send is-primary' : 'rail-button rail-send'}
        aria-label="Send the selected section to a new frame"
        aria-keyshortcuts="Alt+ArrowRight"
        title={sendEnabled ? platformText(SEND_HINT) : SEND_NEEDS_SECTION}
        disabled={!sendEnabled}
        onClick={() => run('send')}
      >
        <Icon name="arrowRight" />
        <kbd class="rail-key">{platformText('⌥→')}</kbd>
      </button>
      <button
        type="button"
        class="rail-button rail-return"
        aria-label="Replace the original section with the selected frame"
        aria-keyshortcuts="Alt+ArrowLeft"
        title={platformText(hint.text)}
        disabled={!hint.enabled}
        onClick={() => run('return')}
      >
        <Icon name="arrowLeft" />
        <kbd class="rail-key">{platformText('⌥←')}</kbd>
      </button>
      <PaneGrip controller={controller} bench={bench} />
    </div>
  );
}

function PaneGrip({ controller, bench }: { controller: WorkspaceController; bench: RefObject<HTMLDivElement> }) {
  const { paneWidth } = controller.state;
  const dragged = useRef(false);
  const total = () => bench.current?.getBoundingClientRect().width ?? 1200;
  const set = (width: number) => controller.setPaneWidth(width, total());
  const most = Math.max(MIN_PANE_WIDTH, total() - 44 - MIN_PANE_WIDTH);

  const press = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const startX = event.clientX;
    const startWidth = controller.state.paneWidth;
    let moving = false;
    dragged.current = false;
    const move = (moved: PointerEvent) => {
      if (!moving && Math.abs(moved.clientX - startX) <= DRAG_THRESHOLD_PX) return;
      moving = true;
      dragged.current = true;
      moved.preventDefault();
      set(startWidth + (startX - moved.clientX));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div
      class="rail-grip"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize website and canvas panes"
      title="Drag to resize · double-click to reset"
      tabIndex={0}
      aria-valuemin={MIN_PANE_WIDTH}
      aria-valuemax={most}
      aria-valuenow={paneWidth}
      onPointerDown={press}
      onClickCapture={(event) => {
        if (!dragged.current) return;
        dragged.current = false;
        event.stopPropagation();
        event.preventDefault();
      }}
      onDblClick={() => set(PANE_WIDTH)}
      onKeyDown={(event) => {
        if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        const step = event.key === 'ArrowLeft' ? GRIP_STEP_PX : event.key === 'ArrowRight' ? -GRIP_STEP_PX : 0;
        if (!step) return;
        event.preventDefault();
        set(controller.state.paneWidth + step);
      }}
    />
  );
}

// "Select section" and "Cancel selection", in the workspace's toolbar.
export function SectionModeButton({ controller }: { controller: WorkspaceController }) {
  const { mode } = useStore(controller.sections);
  const { page, busy } = useStore(controller.store);
  return (
    <button type="button" aria-pressed={mode} disabled={busy || !page} onClick={() => controller.sections.toggleMode()}>
      {mode ? 'Cancel selection' : 'Select section'}
    </button>
  );
}

// Above the canvas: section mode, the selected section or section frame, and the undo of
// the last replacement.
export function SectionTools({ controller }: { controller: WorkspaceController }) {
  useSectionState(controller);
  const { sections, store } = controller;
  const { mode, selected } = sections.state;
  const page = store.page;
  const frame = sections.sectionFrame;
  let text: string | null = null;
  if (!mode && !selected && !frame && (!page || sections.undoOf(page) === null)) return null;
  if (mode) text = SELECTING_TEXT;
  else if (selected) text = selected.label;
  else if (frame) text = sections.returnHint.enabled ? RETURN_POSSIBLE_TEXT : `${sections.returnHint.text}.`;
  return (
    <div class="website-section-tools">
      {text !== null && (
        <p class="website-section-text" data-section-text>
          {text}
        </p>
      )}
      {!mode && selected?.parent_id && (
        <button type="button" onClick={() => sections.selectParent()}>
          Select parent
        </button>
      )}
      {page && sections.undoOf(page) !== null && (
        <button type="button" disabled={store.state.busy} onClick={() => void controller.edits.undo()}>
          Undo replacement
        </button>
      )}
    </div>
  );
}
