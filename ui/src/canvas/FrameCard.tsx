// A frame on the canvas: a card at the frame's place and size with its header (progress,
// title, attached files, maximise, delete) and its content. Pressing selects it, a
// double-click opens it large, and its header drags it.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ReadAsset } from '../editor';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { DeleteControl, TitleControl } from './FrameControls';
import { FramePreview } from './FramePreview';
import type { Frame } from './records';
import { Icon } from '../lib/icons';

export const FRAME_NOT_REFRESHED = 'Could not refresh this frame.';

const isControl = (target: EventTarget | null) =>
  target instanceof Element && target.closest('button, input, textarea, select, a, [role="alertdialog"]') !== null;

// Reads the frame's content once when nothing of it is cached yet; tells whether that
// read runs or failed.
export function useFirstRead(store: CanvasStore, id: string, always = false): 'loading' | 'failed' | null {
  const [status, setStatus] = useState<'loading' | 'failed' | null>(null);
  useEffect(() => {
    if (!always && store.textOf(id) !== undefined) return;
    let current = true;
    setStatus('loading');
    store.content(id).then(
      () => current && setStatus(null),
      () => current && setStatus('failed'),
    );
    return () => {
      current = false;
    };
  }, [store, id, always]);
  return status;
}

export interface FrameCardProps {
  store: CanvasStore;
  frame: Frame;
  selected: boolean;
  running: boolean;
  // What the card shows: the content renderer for frames it applies to, else a preview
  // of the text.
  render: ((frame: Frame) => ComponentChildren) | null;
  text: string;
  files: number;
  // The zoom now, read while dragging.
  zoom: () => number;
  readAsset?: ReadAsset;
}

export const FrameCard = memo(function FrameCard({ store, frame, selected, running, render, text, files, zoom, readAsset }: FrameCardProps) {
  const read = useFirstRead(store, frame.id);
  const drag = useRef<{ pointer: number; x: number; y: number; startX: number; startY: number } | null>(null);
  const classes = ['canvas-card', selected ? 'is-selected' : '', running ? 'is-running' : ''].filter(Boolean).join(' ');

  return (
    <article
      class={classes}
      data-frame={frame.id}
      aria-label={frame.title}
      tabIndex={-1}
      style={{ left: `${frame.x}px`, top: `${frame.y}px`, width: `${frame.w}px`, height: `${frame.h}px` }}
      onPointerDown={() => {
        if (store.selected !== frame.id) store.select(frame.id);
      }}
      onDblClick={(event) => {
        if (!isControl(event.target)) store.maximize(frame.id);
      }}
    >
      <header
        class="canvas-card-head"
        onPointerDown={(event) => {
          if (event.button !== 0 || isControl(event.target)) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          drag.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY, startX: frame.x, startY: frame.y };
        }}
        onPointerMove={(event) => {
          const held = drag.current;
          if (!held || held.pointer !== event.pointerId) return;
          const scale = zoom();
          store.move(frame.id, held.startX + (event.clientX - held.x) / scale, held.startY + (event.clientY - held.y) / scale);
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        {running ? (
          <Progress label="Agent working in this frame…" compact />
        ) : (
          read === 'loading' && <Progress label="Loading frame…" compact />
        )}
        <TitleControl store={store} frame={frame} />
        {files > 0 && (
          <span class="frame-files" title={`${files} ${files === 1 ? 'attached file' : 'attached files'}`}>
            <Icon name="attach" /> {files}
          </span>
        )}
        <button
          type="button"
          class="icon-button"
          aria-label={`Maximize frame ${frame.n}`}
          title={`Maximize frame ${frame.n}`}
          onClick={() => store.maximize(frame.id)}
        >
          <Icon name="expand" />
        </button>
        <DeleteControl store={store} frame={frame} />
      </header>
      {read === 'failed' && (
        <p class="frame-control-error" role="alert">
          {FRAME_NOT_REFRESHED}
        </p>
      )}
      <div class="canvas-card-body">
        {render ? render(frame) : <FramePreview docId={frame.docId} n={frame.n} text={text} readAsset={readAsset} />}
      </div>
    </article>
  );
});
