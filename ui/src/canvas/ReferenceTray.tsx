// The files of one context (a frame, or the document's shared set): their thumbnails,
// previews and meta lines, the uploads in progress or failed, and, for a frame, which
// document references it uses and whether its sources are ready. Files come in through
// the paperclip's chooser or by dropping them on the tray. Every name, preview and error
// is a text node; thumbnails are object URLs of the reference's own image bytes.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../backend/backend';
import type { ReferenceBackend } from '../backend/areas/references';
import type { Reference } from '../backend/types';
import { formatBytes } from '../lib/format';
import { useStore } from '../lib/useStore';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { CHAT_NOT_READ, MATERIAL_TOO_LONG, SOURCES_NOT_LOADED } from './requestStore';
import { DOCUMENT_CONTEXT } from './naming';
import type { PendingUpload } from './referenceStore';
import { ACCEPTED_SHORT_LIST, ACCEPTED_TYPES, isTextless, MAX_REFERENCES, metaLine } from './references';
import { Icon } from '../lib/icons';

export const REMOVAL_REFUSED = 'Could not remove this reference. Wait for current requests to finish, then try again.';
export const REMOVAL_FAILED = 'Could not remove this reference. Try again.';
export const PREVIEW_CHARS = 8_000;
const THUMBNAIL_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

export type TrayBackend = Pick<ReferenceBackend, 'readReference' | 'readReferenceText'>;

const STATUS_TEXT: Record<Exclude<PendingUpload['status'], 'failed'>, string> = {
  reading: 'reading the file…',
  extracting: 'reading what is inside it…',
  uploading: 'putting it in the vault…',
};

export interface ReferenceTrayProps {
  store: CanvasStore;
  // A frame id, or the document context.
  context: string;
  // "this document" or "frame <n>".
  label: string;
  // What the tray holds below the files (a frame's reply field).
  children?: ComponentChildren;
  reader?: TrayBackend;
}

// Object URLs of the image references' bytes, revoked when the tray closes.
function useThumbnails(refs: readonly Reference[], reader: TrayBackend): Readonly<Record<string, string>> {
  const [urls, setUrls] = useState<Record<string, string>>({});
  const made = useRef(new Map<string, string>());
  const asked = useRef(new Set<string>());
  const closed = useRef(false);
  useEffect(() => {
    for (const ref of refs) {
      if (ref.kind !== 'image' || !THUMBNAIL_TYPES.includes(ref.mime) || asked.current.has(ref.path)) continue;
      asked.current.add(ref.path);
      reader.readReference(ref.path).then(
        (bytes) => {
          if (closed.current) return;
          const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: ref.mime }));
          made.current.set(ref.path, url);
          setUrls((was) => ({ ...was, [ref.path]: url }));
        },
        () => undefined,
      );
    }
  }, [refs, reader]);
  useEffect(
    () => () => {
      closed.current = true;
      for (const url of made.current.values()) URL.revokeObjectURL(url);
      made.current.clear();
    },
    [],
  );
  return urls;
}

export function ReferenceTray({ store, context, label, children, reader = backend() }: ReferenceTrayProps) {
  useStore(store);
  const state = useStore(store.references);
  const refs = store.references.refsOf(context);
  const pending = store.references.pendingOf(context);
  const loadError = state.refErrors[context] ?? null;
  const loading = state.refsLoading.includes(context);
  const isDocument = context === DOCUMENT_CONTEXT;
  const frame = isDocument ? undefined : store.get(context);
  const locked = isDocument ? store.anyRunning : store.isRunning(context);
  const full = store.references.heldBy(context) >= MAX_REFERENCES;
  const thumbnails = useThumbnails(refs, reader);
  const [dragging, setDragging] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [removalError, setRemovalError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const attach = (files: FileList | null | undefined) => {
    if (!files || files.length === 0) return;
    void store.references.attachAll(context, [...files]);
  };

  const remove = async (path: string) => {
    setRemovalError(null);
    if (locked) {
      setRemovalError(REMOVAL_REFUSED);
      return;
    }
    setRemoving(path);
    try {
      if (!(await store.references.detach(context, path))) setRemovalError(REMOVAL_FAILED);
    } finally {
      setRemoving(null);
    }
  };

  const hasFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].includes('Files');

  return (
    <section
      class={dragging ? 'reference-tray is-dragging' : 'reference-tray'}
      aria-label={`Files attached to ${label}`}
      onDragEnter={(event) => {
        if (!hasFiles(event)) return;
        event.preventDefault();
        setDragging(true);
      }}
      onDragOver={(event) => {
        if (!hasFiles(event)) return;
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
        setDragging(true);
      }}
      onDragLeave={(event) => {
        const next = event.relatedTarget as Node | null;
        if (!next || !event.currentTarget.contains(next)) setDragging(false);
      }}
      onDrop={(event) => {
        event.preventDefault();
        setDragging(false);
        attach(event.dataTransfer?.files);
      }}
    >
      {loading && <Progress label="Loading references…" />}
      {loadError && (
        <p class="reference-error" role="alert">
          {loadError}{' '}
          <button type="button" class="text-button" onClick={() => void store.references.loadRefs(context)}>
            Retry
          </button>
        </p>
      )}
      {removalError && (
        <p class="reference-error" role="alert">
          {removalError}
        </p>
      )}
      {refs.length > 0 && <p class="reference-count">{`${refs.length} of ${MAX_REFERENCES} attached`}</p>}
      {(refs.length > 0 || pending.length > 0) && (
        <ul class="reference-list">
          {refs.map((ref) => (
            <ReferenceItem
              key={ref.path}
              store={store}
              reference={ref}
              thumbnail={thumbnails[ref.path]}
              label={label}
              removing={removing === ref.path}
              locked={locked || removing !== null}
              lockedTitle={isDocument && locked ? 'Wait for current frame requests to finish before removing shared context' : undefined}
              onRemove={() => void remove(ref.path)}
              reader={reader}
            />
          ))}
          {pending.map((upload) => (
            <PendingItem key={upload.id} store={store} context={context} upload={upload} />
          ))}
        </ul>
      )}
      {frame && <SourceSelection store={store} frameId={frame.id} />}
      {frame && <SourceReadiness store={store} frameId={frame.id} />}
      <div class="reference-tray-row">
        <button
          type="button"
          class="icon-button reference-attach"
          aria-label={`Attach files to ${label}`}
          title={full ? 'A context holds at most 12 files' : `Attach files to ${label}: ${ACCEPTED_SHORT_LIST}`}
          disabled={full}
          onClick={() => chooser.current?.click()}
        >
          <Icon name="attach" />
        </button>
        <input
          ref={chooser}
          type="file"
          multiple
          accept={ACCEPTED_TYPES}
          hidden
          onChange={(event) => {
            const input = event.currentTarget;
            attach(input.files);
            input.value = '';
          }}
        />
        {children}
      </div>
    </section>
  );
}

interface ReferenceItemProps {
  store: CanvasStore;
  reference: Reference;
  thumbnail: string | undefined;
  label: string;
  removing: boolean;
  locked: boolean;
  lockedTitle?: string;
  onRemove(): void;
  reader: TrayBackend;
}

type Preview = { status: 'reading' } | { status: 'text'; text: string } | { status: 'failed' };

function ReferenceItem({ store, reference, thumbnail, label, removing, locked, lockedTitle, onRemove, reader }: ReferenceItemProps) {
  const [open, setOpen] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const image = reference.kind === 'image';
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next || image || preview !== null) return;
    setPreview({ status: 'reading' });
    reader.readReferenceText(reference.path, 0, PREVIEW_CHARS, store.vaultPath).then(
      ({ text }) => setPreview({ status: 'text', text }),
      () => setPreview({ status: 'failed' }),
    );
  };
  return (
    <li class="reference-item">
      {image ? (
        thumbnail ? (
          <img class="reference-thumb" src={thumbnail} alt="" />
        ) : (
          <span class="reference-glyph" aria-label={`Loading ${reference.name}…`}>
            <Icon name="image" />
          </span>
        )
      ) : (
        <span class="reference-glyph" aria-hidden="true">
          <Icon name="document" />
        </span>
      )}
      <div class="reference-facts">
        <button type="button" class="text-button reference-name" aria-label={`Preview ${reference.name}`} aria-expanded={open} onClick={toggle}>
          {reference.name}
        </button>
        <p class={isTextless(reference) ? 'reference-meta is-warning' : 'reference-meta'}>{metaLine(reference)}</p>
        {open && (
          <div class="reference-preview">
            {image ? (
              thumbnail && <img src={thumbnail} alt={reference.name} />
            ) : preview?.status === 'reading' ? (
              <Progress label="Reading preview…" />
            ) : preview?.status === 'failed' ? (
              <p>No readable text is available for this file.</p>
            ) : preview?.status === 'text' ? (
              preview.text === '' ? (
                <p>No readable text.</p>
              ) : (
                <>
                  <pre class="reference-preview-text">{preview.text}</pre>
                  {reference.text_chars > PREVIEW_CHARS && <p class="reference-note">Preview shows the first 8,000 characters.</p>}
                </>
              )
            ) : null}
          </div>
        )}
      </div>
      {removing && <Progress label="Removing reference…" compact />}
      <button
        type="button"
        class="icon-button"
        aria-label={`Remove ${reference.name} from ${label}`}
        title={lockedTitle}
        disabled={locked}
        onClick={onRemove}
      >
        <Icon name="close" />
      </button>
    </li>
  );
}

function PendingItem({ store, context, upload }: { store: CanvasStore; context: string; upload: PendingUpload }) {
  const failed = upload.status === 'failed';
  return (
    <li class={failed ? 'reference-item is-failed' : 'reference-item is-pending'}>
      <span class="reference-glyph" aria-hidden="true">
        <Icon name="document" />
      </span>
      <div class="reference-facts">
        <p class="reference-name">{upload.name}</p>
        <p class={failed ? 'reference-meta is-warning' : 'reference-meta'}>
          {upload.status === 'failed' ? upload.error : `${formatBytes(upload.bytes)} · ${STATUS_TEXT[upload.status]}`}
        </p>
      </div>
      {failed && upload.retryable && (
        <button type="button" class="text-button" onClick={() => void store.references.retryAttach(context, upload.id)}>
          Retry
        </button>
      )}
      {failed && upload.textless && (
        <button
          type="button"
          class="text-button"
          title="Keep the reference. The agent will be told it holds no readable text."
          onClick={() => void store.references.attachAnyway(context, upload.id)}
        >
          Attach anyway
        </button>
      )}
      {failed && (
        <button
          type="button"
          class="icon-button"
          aria-label={`Remove unavailable ${upload.name}`}
          onClick={() => store.references.dismissPending(context, upload.id)}
        >
          <Icon name="close" />
        </button>
      )}
    </li>
  );
}

// Which of the document's shared references the frame's requests use.
function SourceSelection({ store, frameId }: { store: CanvasStore; frameId: string }) {
  useStore(store);
  useStore(store.references);
  const [saving, setSaving] = useState(false);
  const shared = store.references.refsOf(DOCUMENT_CONTEXT);
  const frame = store.get(frameId);
  if (shared.length === 0 || !frame) return null;
  const chosen = store.documentReferencesFor(frameId);
  const all = frame.documentReferencePaths === undefined;
  const disabled = saving || store.isRunning(frameId);
  const save = async (paths: readonly string[] | null) => {
    setSaving(true);
    try {
      await store.setDocumentReferences(frameId, paths);
    } finally {
      setSaving(false);
    }
  };
  const chosenPaths = new Set(chosen.map((ref) => ref.path));
  return (
    <details class="source-selection">
      <summary>{`${chosen.length} of ${shared.length} document references selected`}</summary>
      <label>
        <input type="checkbox" checked={all} disabled={disabled} onChange={() => void save(all ? [] : null)} />
        Use all document references, including new files
      </label>
      {shared.map((ref) => (
        <label key={ref.path}>
          <input
            type="checkbox"
            checked={chosenPaths.has(ref.path)}
            disabled={disabled}
            onChange={() =>
              void save(
                chosenPaths.has(ref.path)
                  ? [...chosenPaths].filter((path) => path !== ref.path)
                  : [...chosenPaths, ref.path],
              )
            }
          />
          <span class="reference-name">{ref.name}</span>
          <span class="reference-meta">{metaLine(ref)}</span>
        </label>
      ))}
      {saving && <Progress label="Saving source selection…" />}
    </details>
  );
}

// Why the frame's next request cannot be sent yet, with the one action that helps.
function SourceReadiness({ store, frameId }: { store: CanvasStore; frameId: string }) {
  useStore(store);
  useStore(store.references);
  const [continuing, setContinuing] = useState(false);
  if (continuing) return <Progress label="Updating source selection…" />;
  const problem = store.contextProblem(frameId);
  if (problem === null) return null;
  if (problem.startsWith('Preparing sources') || problem.startsWith('Updating provided material')) {
    return <Progress label={problem} class="source-readiness" />;
  }
  let action: { label: string; run: () => Promise<unknown> } | null = null;
  if (problem === CHAT_NOT_READ) action = { label: 'Retry loading conversation', run: () => store.retryConversation(frameId) };
  else if (problem === SOURCES_NOT_LOADED) {
    action = {
      label: 'Retry loading',
      run: () => Promise.all([store.references.loadRefs(frameId), store.references.loadRefs(DOCUMENT_CONTEXT)]),
    };
  } else if (problem !== MATERIAL_TOO_LONG) {
    action = {
      label: 'Continue without unavailable files',
      run: async () => {
        setContinuing(true);
        try {
          await store.continueWithoutUnavailable(frameId);
        } finally {
          setContinuing(false);
        }
      },
    };
  }
  return (
    <p class="source-readiness" role="status">
      {problem}
      {action && (
        <>
          {' '}
          <button type="button" class="text-button" onClick={() => void action.run()}>
            {action.label}
          </button>
        </>
      )}
    </p>
  );
}
