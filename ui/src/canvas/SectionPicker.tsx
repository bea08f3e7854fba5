// The section picker: choose some of the document's blocks (or the whole document) and
// send them together to a new frame. The document itself stays unchanged.
import type { Node as PMNode } from 'prosemirror-model';
import { useRef, useState } from 'preact/hooks';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { markdownOf } from '../editor/markdown';
import { markdownOfBlocks, pickerEntries, type PickerEntry } from '../editor/sections';
import { errorMessage } from '../lib/errors';
import { useStore } from '../lib/useStore';
import { cycleTab, useLayer } from '../lib/layers';
import { Progress } from '../lib/Progress';
import { Icon } from '../lib/icons';
import type { CanvasStore } from './CanvasStore';
import { DOCUMENT_CHANGED, sendFailed } from './transfer';

export interface SectionPickerProps {
  store: CanvasStore;
  editor: () => DocumentEditor | null;
  canvasOnLeft: boolean;
  // Nodes that count as inside the picker (the button that toggles it).
  includes: () => readonly (Node | null | undefined)[];
  onClose: () => void;
}

interface Filled {
  editor: DocumentEditor | null;
  doc: PMNode | null;
  entries: PickerEntry[];
}

function fill(editor: DocumentEditor | null): Filled {
  const doc = editor && !editor.destroyed ? editor.view.state.doc : null;
  return { editor, doc, entries: doc ? pickerEntries(doc) : [] };
}

export function SectionPicker({ store, editor, canvasOnLeft, includes, onClose }: SectionPickerProps) {
  useStore(store);
  const dialog = useRef<HTMLDivElement>(null);
  const [filled, setFilled] = useState<Filled>(() => fill(editor()));
  const [chosen, setChosen] = useState<ReadonlySet<number>>(new Set());
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useLayer(dialog, { onDismiss: onClose, includes });

  const { entries } = filled;
  const disabled = sending || store.anyRunning;
  const toggle = (index: number) =>
    setChosen((was) => {
      const next = new Set(was);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  const send = async (whole: boolean) => {
    if (disabled) return;
    const now = editor();
    const doc = now && !now.destroyed ? now.view.state.doc : null;
    if (now !== filled.editor || doc !== filled.doc) {
      setFilled(fill(now));
      setChosen(new Set());
      setError(DOCUMENT_CHANGED);
      return;
    }
    if (!doc) return;
    const text = whole ? markdownOf(doc) : markdownOfBlocks(doc, chosen);
    if (text.trim() === '') return;
    setSending(true);
    setError(null);
    try {
      const frame = await store.create(text);
      store.minimize();
      store.reveal(frame.id);
      onClose();
    } catch (failure) {
      setError(sendFailed(errorMessage(failure)));
      setSending(false);
    }
  };

  return (
    <div
      ref={dialog}
      class={canvasOnLeft ? 'section-picker is-canvas-left' : 'section-picker'}
      role="dialog"
      aria-labelledby="section-picker-title"
      onKeyDown={(event) => cycleTab(event, dialog.current!)}
    >
      <header class="section-picker-head">
        <h2 id="section-picker-title">Send to canvas</h2>
        <button type="button" class="section-picker-close" aria-label="Close section picker" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      {entries.length === 0 ? (
        <p class="section-picker-empty">This document is empty. Add some content first.</p>
      ) : (
        <>
          <p class="section-picker-hint">Choose sections to work on together in a new frame. Your document stays unchanged.</p>
          <div class="section-picker-tools">
            <span>
              {chosen.size} of {entries.length} selected
            </span>
            <button type="button" disabled={disabled} onClick={() => setChosen(new Set(entries.map((entry) => entry.index)))}>
              Select all
            </button>
            <button type="button" disabled={disabled} onClick={() => setChosen(new Set())}>
              Clear
            </button>
          </div>
          <ul class="section-picker-list">
            {entries.map((entry) => (
              <li key={entry.index}>
                <label>
                  <input type="checkbox" checked={chosen.has(entry.index)} disabled={disabled} onChange={() => toggle(entry.index)} />
                  <span class="section-kind">{entry.kind}</span>
                  <span class="section-label">{entry.label}</span>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
      {error !== null && (
        <p class="section-picker-error" role="alert">
          {error}
        </p>
      )}
      {sending && <Progress label="Sending to canvas…" />}
      <footer class="section-picker-actions">
        <button type="button" disabled={disabled || entries.length === 0} onClick={() => void send(true)}>
          Send entire document
        </button>
        <button type="button" class="is-primary" disabled={disabled || chosen.size === 0} onClick={() => void send(false)}>
          {sending ? 'Sending…' : `Send selected (${chosen.size})`}
        </button>
      </footer>
    </div>
  );
}
