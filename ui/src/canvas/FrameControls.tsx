// The controls every frame carries, on its card and in its maximised view: the title
// (a button that turns into a field) and the delete button with its confirmation.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useStore } from '../lib/useStore';
import { useLayer } from '../lib/layers';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { TITLE_MAX } from './layoutStore';
import type { Frame } from './records';
import { Icon } from '../lib/icons';

export const TITLE_NOT_SAVED = 'Could not save the title. Try again.';
export const FRAME_NOT_REMOVED = 'Could not remove this frame. Try again.';

export function TitleControl({ store, frame }: { store: CanvasStore; frame: Frame }) {
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // Set once Enter, Escape or the blur that follows them has decided.
  const decided = useRef(false);

  useLayoutEffect(() => {
    if (!editing) return;
    decided.current = false;
    field.current?.focus();
    field.current?.select();
  }, [editing]);

  const close = () => {
    setEditing(false);
    setError(null);
  };

  const save = async () => {
    if (decided.current) return;
    decided.current = true;
    const title = field.current?.value.trim() ?? '';
    // An empty title changes nothing.
    if (title === '' || title === frame.title) return close();
    setSaving(true);
    try {
      await store.rename(frame.id, title);
      close();
    } catch {
      decided.current = false;
      setError(TITLE_NOT_SAVED);
    } finally {
      setSaving(false);
    }
  };

  if (!editing) {
    return (
      <button
        type="button"
        class="frame-title"
        aria-label={`Rename frame ${frame.n}: ${frame.title}`}
        title="Rename frame"
        onClick={() => setEditing(true)}
      >
        {frame.title}
      </button>
    );
  }
  return (
    <span class="frame-title-edit">
      <input
        ref={field}
        class="frame-title-field"
        aria-label={`Title for frame ${frame.n}`}
        maxLength={TITLE_MAX}
        defaultValue={frame.title}
        disabled={saving}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            void save();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            decided.current = true;
            close();
          }
        }}
        onBlur={() => void save()}
      />
      {saving && <Progress label="Saving frame title…" compact />}
      {error && (
        <span class="frame-control-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}


function DeleteConfirm({
  store,
  frame,
  toggle,
  onClose,
}: {
  store: CanvasStore;
  frame: Frame;
  toggle: () => HTMLElement | null;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const removing = useStore(store).removing.includes(frame.id);
  useLayer(box, { onDismiss: onClose, includes: () => [toggle()] });
  useLayoutEffect(() => box.current?.querySelector<HTMLElement>('button')?.focus(), []);

  const remove = async () => {
    setError(null);
    try {
      if (await store.removeAndSave(frame.id)) onClose();
    } catch {
      setError(FRAME_NOT_REMOVED);
    }
  };

  return (
    <div ref={box} class="frame-confirm" role="alertdialog" aria-label={`Delete frame ${frame.n}`}>
      <p>{`Remove frame ${frame.n} from canvas? Files stay on disk.`}</p>
      {error && (
        <p class="frame-control-error" role="alert">
          {error}
        </p>
      )}
      <div class="frame-confirm-actions">
        <button type="button" class="danger-button" disabled={removing} onClick={() => void remove()}>
          {removing ? 'Removing frame…' : 'Delete'}
        </button>
        <button type="button" class="text-button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function DeleteControl({ store, frame }: { store: CanvasStore; frame: Frame }) {
  const [asking, setAsking] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const running = useStore(store).runningIds.includes(frame.id);
  return (
    <span class="frame-delete">
      <button
        ref={button}
        type="button"
        class="icon-button"
        aria-label={`Delete frame ${frame.n}`}
        title={running ? 'Stop the agent before deleting this frame' : 'Delete frame'}
        disabled={running}
        onClick={() => setAsking((open) => !open)}
      >
        <Icon name="trash" />
      </button>
      {asking && <DeleteConfirm store={store} frame={frame} toggle={() => button.current} onClose={() => setAsking(false)} />}
    </span>
  );
}
