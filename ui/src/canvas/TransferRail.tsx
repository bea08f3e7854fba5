// The transfer rail between the document and the canvas: sends the selected section to
// the maximized frame or a new one, inserts a frame's content at the cursor, opens the
// section picker, swaps the panes and resizes them with its grip.
import { Slice } from 'prosemirror-model';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { DocumentEditor } from '../editor/DocumentEditor';
import type { SelectedSectionStore, Section } from '../editor/sections';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import { useStore } from '../lib/useStore';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { SectionPicker } from './SectionPicker';
import { clampCanvasWidth, defaultCanvasWidth, maxCanvasWidth, MIN_CANVAS_WIDTH, RAIL_WIDTH, type SplitStore } from './SplitStore';
import './rail.css';
import { insertedBlocks, railKey, railState, SEND_REQUEST, sendFailed, type RailAction } from './transfer';
import { Icon } from '../lib/icons';

// A grip drag begins after this much movement; the keys move the split by this much.
const GRIP_THRESHOLD_PX = 2;
export const GRIP_STEP_PX = 16;

export interface TransferRailProps {
  store: CanvasStore;
  sections: SelectedSectionStore;
  split: SplitStore;
  // The article editor, when one is shown.
  editor: () => DocumentEditor | null;
}

// Inserts the frame's text at the editor's selection as one undo step; nothing happens when
// its text cannot be read or holds nothing beyond its own heading.
async function insertFrame(store: CanvasStore, frameId: string, editor: DocumentEditor | null): Promise<void> {
  const frame = store.get(frameId);
  if (!frame || !editor || editor.destroyed || editor.readOnly) return;
  let text = store.textOf(frameId);
  if (text === undefined) {
    try {
      text = (await store.content(frameId)).raw;
    } catch {
      return;
    }
  }
  const blocks = insertedBlocks(text, frame.n);
  if (!blocks || editor.destroyed) return;
  const view = editor.view;
  view.dispatch(view.state.tr.replaceSelection(new Slice(blocks, 0, 0)).scrollIntoView());
  view.focus();
}

function Grip({ split, rail }: { split: SplitStore; rail: () => HTMLElement | null }) {
  const { width, canvasOnLeft } = useStore(split);
  const [total, setTotal] = useState(0);
  const dragged = useRef(false);
  const container = () => rail()?.parentElement ?? null;

  // The stored width is clamped again whenever the window changes size.
  useEffect(() => {
    const measure = () => {
      const box = container()?.getBoundingClientRect();
      if (!box) return;
      setTotal(box.width);
      if (split.width !== null) split.set(split.width, box.width);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [split]);

  const widthAt = (x: number, box: DOMRect) => (canvasOnLeft ? x - box.left : box.right - x) - RAIL_WIDTH / 2;

  const press = (event: PointerEvent) => {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    const box = container()?.getBoundingClientRect();
    if (!box) return;
    const startX = event.clientX;
    let moving = false;
    dragged.current = false;
    const move = (moved: PointerEvent) => {
      if (!moving && Math.abs(moved.clientX - startX) < GRIP_THRESHOLD_PX) return;
      moving = true;
      dragged.current = true;
      moved.preventDefault();
      split.set(widthAt(moved.clientX, box), box.width);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const key = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    const box = container()?.getBoundingClientRect();
    if (!box) return;
    const current = split.width ?? defaultCanvasWidth(box.width);
    // Left widens the canvas on the right and narrows it on the left.
    const wider = (event.key === 'ArrowLeft') !== canvasOnLeft;
    split.set(current + (wider ? GRIP_STEP_PX : -GRIP_STEP_PX), box.width);
  };

  const now = width ?? (total > 0 ? defaultCanvasWidth(total) : MIN_CANVAS_WIDTH);
  return (
    <div
      class="rail-grip"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize panes"
      title="Drag to resize · double-click to reset"
      tabIndex={0}
      aria-valuemin={MIN_CANVAS_WIDTH}
      aria-valuemax={total > 0 ? maxCanvasWidth(total) : MIN_CANVAS_WIDTH}
      aria-valuenow={total > 0 ? clampCanvasWidth(now, total) : now}
      onPointerDown={press}
      onClickCapture={(event) => {
        if (!dragged.current) return;
        dragged.current = false;
        event.stopPropagation();
        event.preventDefault();
      }}
      onDblClick={() => split.clear()}
      onKeyDown={key}
    />
  );
}

export function TransferRail({ store, sections, split, editor }: TransferRailProps) {
  const canvas = useStore(store);
  const { current: section } = useStore(sections);
  const { canvasOnLeft } = useStore(split);
  const [transferring, setTransferring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const element = useRef<HTMLDivElement>(null);
  const sectionsButton = useRef<HTMLButtonElement>(null);
  // One transfer at a time, whatever renders in between.
  const busy = useRef(false);

  const state = railState({
    sectionSelected: section !== null,
    selectedFrame: canvas.selected,
    maximizedFrame: canvas.maximized,
    isRunning: (id) => store.isRunning(id),
  });

  const transfer = async (work: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    setTransferring(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      busy.current = false;
      setTransferring(false);
    }
  };

  const send = (sent: Section | null) =>
    transfer(async () => {
      if (!sent) return;
      const target = store.maximized;
      if (target !== null) {
        // A frame that refuses the turn keeps its state; nothing more happens.
        await store.sendTo(target, sent.text, SEND_REQUEST);
      } else {
        const frame = await store.create(sent.text);
        store.reveal(frame.id);
      }
      if (sections.current === sent) sections.clear();
    });

  const insert = (frameId: string | null) =>
    transfer(async () => {
      if (frameId !== null) await insertFrame(store, frameId, editor());
    });

  const run = (action: RailAction) => {
    const now = railState({
      sectionSelected: sections.current !== null,
      selectedFrame: store.selected,
      maximizedFrame: store.maximized,
      isRunning: (id) => store.isRunning(id),
    });
    if (action === 'send' && now.sendEnabled) void send(sections.current);
    if (action === 'insert' && now.insertEnabled) void insert(now.insertFrame);
  };

  // The picker belongs to one canvas: it closes when the canvas changes.
  useEffect(() => setPickerOpen(false), [store]);

  const latest = useRef({ run, canvasOnLeft, pickerOpen });
  latest.current = { run, canvasOnLeft, pickerOpen };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = railKey(event, latest.current);
      if (!action) return;
      // Taken before the editor, whose arrow keys would move the selected section away.
      event.preventDefault();
      event.stopPropagation();
      latest.current.run(action);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const toCanvas = canvasOnLeft ? '←' : '→';
  const toDocument = canvasOnLeft ? '→' : '←';
  const arrow = (glyph: string) => <Icon name={glyph === '←' ? 'arrowLeft' : 'arrowRight'} />;
  const target = state.sendTarget === null ? 'to a new frame' : 'to the maximized frame';
  return (
    <div ref={element} class="frame-rail transfer-rail" role="toolbar" aria-orientation="vertical" aria-label="Transfer between document and canvas">
      <button
        type="button"
        class={state.primary ? 'rail-button rail-send is-primary' : 'rail-button rail-send'}
        aria-label={`Send the selected section ${target}`}
        title={platformText(`Send to canvas (⌥${toCanvas})`)}
        disabled={!state.sendEnabled || transferring}
        onClick={() => run('send')}
      >
        {arrow(toCanvas)}
      </button>
      <button
        type="button"
        class="rail-button rail-insert"
        aria-label="Insert the frame's content at the cursor"
        title={platformText(`Insert at cursor (⌥${toDocument})`)}
        disabled={!state.insertEnabled || transferring}
        onClick={() => run('insert')}
      >
        {arrow(toDocument)}
      </button>
      <button
        ref={sectionsButton}
        type="button"
        class="rail-button rail-sections"
        aria-label="Choose sections or entire document"
        title="Choose sections or entire document"
        aria-expanded={pickerOpen}
        onClick={() => {
          setError(null);
          setPickerOpen((open) => !open);
        }}
      >
        <Icon name="list" />
      </button>
      <button
        type="button"
        class="rail-button rail-swap"
        aria-label="Swap document and canvas panels"
        title="Swap panels"
        aria-pressed={canvasOnLeft}
        onClick={() => split.swap()}
      >
        <Icon name="swap" />
      </button>
      <Grip split={split} rail={() => element.current} />
      {transferring && <Progress label="Transferring content…" compact class="rail-progress" />}
      {error !== null && !pickerOpen && (
        <div class="rail-error" role="alert">
          <span>{sendFailed(error)}</span>
          <button type="button" aria-label="Dismiss transfer error" onClick={() => setError(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {pickerOpen && (
        <SectionPicker
          key={store.docId}
          store={store}
          editor={editor}
          canvasOnLeft={canvasOnLeft}
          includes={() => [sectionsButton.current]}
          onClose={() => setPickerOpen(false)}
        />
      )}
    </div>
  );
}
