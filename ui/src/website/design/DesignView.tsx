// The design view: the page as it looks on the web, in a sandboxed frame that runs only
// Quillo's own script, with its text targets editable in place. Edits come back as
// checkpoints and edits; an accepted checkpoint moves the document's revision on without
// reloading the frame.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { WebsitePage } from '../../backend/types';
import { errorMessage } from '../../lib/errors';
import { HOST_PLATFORM } from '../../lib/platform';
import { buildPreviewInSlices, type PreviewFlags, type PreviewIdentity } from '../preview/build';
import { FRAME_SCRIPT } from './frameScript';
import { recordSince } from '../../lib/timings';
import {
  CANCEL_NO_FRAME,
  CANCEL_TIMEOUT,
  checkFrameMessage,
  DEFAULT_VIEWPORT_WIDTH,
  DESIGN_CLOSED,
  EDIT_TOO_LONG,
  editTextFits,
  FLUSH_TIMEOUT,
  FLUSH_WAIT_MS,
  INCOMPLETE,
  LOADING_TEXT,
  newIdentity,
  NOT_LOADED,
  READY_TIMEOUT_MS,
  type FrameMessage,
} from './host';
import type { ContentPiece, HostKind } from './protocol';

export type DesignCommand = 'save' | 'settings' | 'write' | 'augmented' | 'sendSection' | 'returnSection';

// What the workspace asks of the design view.
export interface DesignHandle {
  // Has the frame report its active edit, and waits for it.
  flush(): Promise<void>;
  // Reverts the edit that was refused, in the frame.
  cancelFailedEdit(): Promise<void>;
  // Whether an edit was refused and not yet cancelled.
  readonly editError: string | null;
}

export interface DesignViewProps {
  page: WebsitePage;
  disabled?: boolean;
  canSend?: boolean;
  canReturn?: boolean;
  viewportWidth?: number;
  actualSize?: boolean;
  showOriginal?: boolean;
  readOnly?: boolean;
  // A page shown as if a suggestion were applied.
  suggested?: WebsitePage | null;
  selectedTarget?: string | null;
  hoveredTarget?: string | null;
  sectionMode?: boolean;
  selectedSection?: string | null;
  // Scroll positions by page id, kept by the workspace.
  scrolls?: Map<string, { x: number; y: number }>;
  onHandle?(handle: DesignHandle | null): void;
  onLoading?(loading: boolean): void;
  onViewportHeight?(height: number): void;
  onWarnings?(warnings: string[]): void;
  onScale?(scale: number): void;
  onSection?(section: string): void;
  onDirty?(dirty: boolean): void;
  // Applies an edit of one target; gives the page's new revision, or throws.
  onEdit?(target: string, text: string): number;
  // The typing in one target not applied yet, as the frame reports it while the user
  // types; null once it was taken back.
  onTyping?(typing: { target: string; text: string } | null): void;
  onUndo?(): void;
  onCommand?(command: DesignCommand): void;
  onError?(text: string): void;
}

interface BuildRequest {
  page: WebsitePage;
  identity: PreviewIdentity;
  flags: PreviewFlags;
}

interface Built {
  identity: PreviewIdentity;
  html: string;
  warnings: string[];
  // The body's content the document's script waits for.
  pieces: ContentPiece[];
  error: string | null;
}

interface Waiter {
  resolve(): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

// The key that changes when the design package does (a saved copy is a new object).
const designKey = (page: WebsitePage) => {
  const design = page.design;
  return design ? `${design.captured_at}:${design.assets.length}:${design.stylesheets.length}:${design.warnings.length}` : '';
};

const primaryModifier = () => (HOST_PLATFORM === 'mac' ? 'meta' : 'ctrl');

export function DesignView(props: DesignViewProps) {
  const { page, disabled = false, showOriginal = false, readOnly = false, suggested = null } = props;
  const viewportWidth = props.viewportWidth ?? DEFAULT_VIEWPORT_WIDTH;
  const frozen = readOnly || showOriginal || suggested !== null;
  const shown = suggested ?? page;
  const frameRef = useRef<HTMLIFrameElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [retry, setRetry] = useState(0);
  const [ready, setReady] = useState(false);
  // The document took the last "not disabled": until it has, input that reached it would
  // meet its old state (keys dropped as in a busy workspace), so it stays inert.
  const [taken, setTaken] = useState(false);
  // The disabled state last sent to the document, and how many sent it has yet to take.
  const sentDisabled = useRef<{ token: string; disabled: boolean } | null>(null);
  const untaken = useRef(0);
  const [notice, setNotice] = useState<string | null>(null);
  const [pane, setPane] = useState({ width: 0, height: 0 });

  // The revision an accepted checkpoint moved the loaded document to: a page at that
  // revision keeps the document.
  const kept = useRef<{ page: string; revision: number; identity: PreviewIdentity } | null>(null);
  const identity = useRef<PreviewIdentity | null>(null);
  const editError = useRef<string | null>(null);
  const waiters = useRef(new Map<string, Waiter>());
  const serial = useRef(0);
  const lastSelected = useRef<{ page: string; target: string | null } | null>(null);
  // The token whose document reported ready.
  const readyToken = useRef<string | null>(null);

  // The document to build: none while the one loaded holds the page shown.
  const request = useMemo((): BuildRequest | null => {
    const keep = kept.current;
    if (!frozen && keep && keep.page === shown.id && keep.revision === shown.draft_revision && identity.current === keep.identity) {
      return null;
    }
    kept.current = null;
    const flags: PreviewFlags = {
      original: showOriginal,
      readOnly: frozen,
      script: FRAME_SCRIPT,
      scriptConfig: { primary: primaryModifier() },
      pieces: true,
    };
    return { page: shown, identity: newIdentity(shown.id, shown.draft_revision), flags };
  }, [shown.id, shown.draft_revision, showOriginal, frozen, designKey(shown), retry]);
  // The document built last; null while a build runs.
  const [built, setBuilt] = useState<Built | null>(null);
  // The document shown now (kept across accepted checkpoints, and while the next builds).
  const current = useRef<Built | null>(null);
  if (built) current.current = built;
  const doc = current.current;

  const post = (kind: HostKind, fields: Record<string, unknown> = {}, stamp = identity.current) => {
    const target = frameRef.current?.contentWindow;
    if (target && stamp) target.postMessage({ ...stamp, kind, ...fields }, '*');
  };

  const settle = (request: string, error: Error | null) => {
    const waiter = waiters.current.get(request);
    if (!waiter) return;
    waiters.current.delete(request);
    clearTimeout(waiter.timer);
    if (error) waiter.reject(error);
    else waiter.resolve();
  };

  const wait = (kind: 'flush' | 'cancelEdit', timeout: string) =>
    new Promise<void>((resolve, reject) => {
      const request = `${kind}-${++serial.current}`;
      const timer = setTimeout(() => settle(request, new Error(timeout)), FLUSH_WAIT_MS);
      waiters.current.set(request, { resolve, reject, timer });
      post(kind, { request });
    });

  const setEditError = (text: string | null) => {
    editError.current = text;
    if (text !== null) {
      propsRef.current.onError?.(text);
      propsRef.current.onDirty?.(true);
    }
  };

  // Builds a new document in slices, the page taking keys and painting meanwhile. The
  // document loaded is let go at once: no input reaches it, and no message of it counts.
  // A build whose page changes, or whose view closes, stops where it is.
  useLayoutEffect(() => {
    if (!request) return;
    identity.current = null;
    readyToken.current = null;
    // The replaced document's edits were applied (the next one is built from them), so a
    // wait on it ends: with the refused edit, if there is one.
    const refused = editError.current;
    for (const waiting of [...waiters.current.keys()]) settle(waiting, refused === null ? null : new Error(refused));
    setBuilt(null);
    setReady(false);
    setTaken(false);
    sentDisabled.current = null;
    untaken.current = 0;
    setNotice(null);
    propsRef.current.onLoading?.(true);
    const abort = new AbortController();
    const start = performance.now();
    buildPreviewInSlices(request.page, request.identity, request.flags, abort.signal).then(
      (doc) => {
        if (abort.signal.aborted) return;
        recordSince('design: preview built', start);
        setBuilt({ identity: request.identity, html: doc.html, warnings: doc.warnings, pieces: doc.pieces, error: null });
      },
      (error: unknown) => {
        if (abort.signal.aborted) return;
        setBuilt({ identity: request.identity, html: '', warnings: [], pieces: [], error: errorMessage(error) });
      },
    );
    return () => abort.abort();
  }, [request]);

  // Loads a document built: its identity, not ready, the readiness timer.
  useLayoutEffect(() => {
    if (!built) return;
    identity.current = built.identity;
    readyToken.current = null;
    propsRef.current.onWarnings?.(built.warnings);
    if (built.error) {
      propsRef.current.onError?.(built.error);
      propsRef.current.onLoading?.(false);
      return;
    }
    const frame = frameRef.current;
    if (frame) frame.srcdoc = built.html;
    const token = built.identity.token;
    const timer = setTimeout(() => {
      if (readyToken.current === token) return;
      setNotice(NOT_LOADED);
      propsRef.current.onLoading?.(false);
    }, READY_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [built]);

  // The frame element is new for another page or a change of frozen.
  const frameKey = `${shown.id}:${frozen}`;

  // Messages from the frame.
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const frame = frameRef.current;
      const stamp = identity.current;
      if (!frame || !stamp || event.source !== frame.contentWindow) return;
      const message = checkFrameMessage(event.data, stamp);
      if (message) handle(message, stamp);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  // The message listener is set up once, so it reads the page shown now through a ref.
  const shownRef = useRef(shown);
  shownRef.current = shown;
  // An edit the page can take: a target of the page shown now, one text block in the limit.
  const editFits = (target: string, text: string) =>
    shownRef.current.targets.some((known) => known.id === target) && editTextFits(text);

  function handle(message: FrameMessage, stamp: PreviewIdentity): void {
    const p = propsRef.current;
    const live = !p.disabled;
    const transfer = live && !(p.readOnly || p.showOriginal || p.suggested);
    switch (message.kind) {
      case 'waiting': {
        const shownDoc = current.current;
        if (shownDoc?.identity.token !== stamp.token) return;
        shownDoc.pieces.forEach((piece, index) => post('content', { index, path: piece.path, html: piece.html }, stamp));
        break;
      }
      case 'ready':
        readyToken.current = stamp.token;
        setReady(true);
        setNotice(message.incomplete ? INCOMPLETE : null);
        p.onLoading?.(false);
        sendState(true);
        break;
      case 'checkpoint': {
        if (!editFits(message.target, message.text)) {
          setEditError(EDIT_TOO_LONG);
          post('checkpointed', { request: message.request, accepted: false, nextRevision: stamp.revision });
          return;
        }
        try {
          const revision = p.onEdit ? p.onEdit(message.target, message.text) : stamp.revision;
          editError.current = null;
          post('checkpointed', { request: message.request, accepted: true, nextRevision: revision });
          const moved = { ...stamp, revision };
          identity.current = moved;
          kept.current = { page: stamp.page, revision, identity: moved };
        } catch (error) {
          setEditError(errorMessage(error));
          post('checkpointed', { request: message.request, accepted: false, nextRevision: stamp.revision });
        }
        break;
      }
      case 'edit':
        if (!editFits(message.target, message.text)) {
          setEditError(EDIT_TOO_LONG);
          return;
        }
        try {
          p.onEdit?.(message.target, message.text);
          editError.current = null;
          p.onDirty?.(false);
        } catch (error) {
          setEditError(errorMessage(error));
        }
        break;
      case 'typing':
        // One that cannot be applied is reported by the checkpoint that follows.
        if (editFits(message.target, message.text)) p.onTyping?.({ target: message.target, text: message.text });
        break;
      case 'dirty':
        p.onDirty?.(message.dirty || editError.current !== null);
        break;
      case 'disabled':
        untaken.current = Math.max(0, untaken.current - 1);
        if (untaken.current === 0) setTaken(!message.disabled);
        break;
      case 'flushed':
        settle(message.request, editError.current !== null ? new Error(editError.current) : null);
        break;
      case 'cancelEdit':
        editError.current = null;
        p.onDirty?.(false);
        p.onTyping?.(null);
        break;
      case 'undo':
        if (live) p.onUndo?.();
        break;
      case 'save':
      case 'settings':
      case 'write':
      case 'augmented':
        if (live) p.onCommand?.(message.kind);
        break;
      case 'sendSection':
      case 'returnSection':
        if (transfer && (message.kind === 'sendSection' ? p.canSend : p.canReturn)) p.onCommand?.(message.kind);
        break;
      case 'section':
        if (p.sectionMode) p.onSection?.(message.target);
        break;
      case 'scroll':
        p.scrolls?.set(stamp.page, { x: message.x, y: message.y });
        break;
    }
  }

  // The frame's state from the view's inputs, sent on ready and on every change.
  function sendState(onReady = false): void {
    const p = propsRef.current;
    const stamp = identity.current;
    if (!stamp) return;
    const isFrozen = p.readOnly || p.showOriginal || (p.suggested ?? null) !== null;
    const live = !p.disabled && !isFrozen;
    const disabled = p.disabled === true || !(onReady || ready);
    const sent = sentDisabled.current;
    if (sent === null || sent.token !== stamp.token || sent.disabled !== disabled) {
      sentDisabled.current = { token: stamp.token, disabled };
      untaken.current++;
      setTaken(false);
      post('setDisabled', { disabled });
    }
    if (onReady) {
      const scroll = p.scrolls?.get(stamp.page);
      if (scroll) post('restore', scroll);
    }
    const target = p.selectedTarget ?? null;
    const last = lastSelected.current;
    const scroll = target !== null && (last === null || last.page !== stamp.page || last.target !== target);
    lastSelected.current = { page: stamp.page, target };
    post('selectTarget', { target, scroll });
    post('hoverTarget', { target: p.hoveredTarget ?? null });
    post('sectionMode', { enabled: p.sectionMode === true && live, target: p.selectedSection ?? null });
    post('transferState', { send: live && p.canSend === true, return: live && p.canReturn === true });
  }

  useEffect(() => {
    if (ready) sendState();
  }, [
    ready,
    disabled,
    props.selectedTarget,
    props.hoveredTarget,
    props.sectionMode,
    props.selectedSection,
    props.canSend,
    props.canReturn,
  ]);

  // The operations the workspace calls.
  useEffect(() => {
    const handleObject: DesignHandle = {
      get editError() {
        return editError.current;
      },
      flush: () => {
        if (editError.current !== null) return Promise.reject(new Error(editError.current));
        const stamp = identity.current;
        if (!frameRef.current?.contentWindow || stamp === null || readyToken.current !== stamp.token) return Promise.resolve();
        return wait('flush', FLUSH_TIMEOUT);
      },
      cancelFailedEdit: () => {
        if (editError.current === null) return Promise.resolve();
        if (!frameRef.current?.contentWindow) return Promise.reject(new Error(CANCEL_NO_FRAME));
        return wait('cancelEdit', CANCEL_TIMEOUT);
      },
    };
    propsRef.current.onHandle?.(handleObject);
    return () => {
      propsRef.current.onHandle?.(null);
      for (const request of [...waiters.current.keys()]) settle(request, new Error(DESIGN_CLOSED));
      propsRef.current.onLoading?.(false);
    };
  }, []);

  // The pane's size, for the scale.
  useLayoutEffect(() => {
    const element = paneRef.current;
    if (!element) return;
    const measure = () => setPane({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);
  const scale = props.actualSize || pane.width <= 0 ? 1 : Math.min(1, pane.width / viewportWidth);
  const height = Math.max(1, Math.round((pane.height || 900) / scale));
  useEffect(() => propsRef.current.onScale?.(scale), [scale]);
  useEffect(() => propsRef.current.onViewportHeight?.(height), [height]);

  const title = showOriginal
    ? 'Original website design'
    : suggested
      ? 'Suggested website preview'
      : readOnly
        ? 'Website preview'
        : 'Editable website design';
  return (
    <div class="website-design" ref={paneRef}>
      {doc?.error ? (
        <p class="website-design-note" role="alert">
          {doc.error}
        </p>
      ) : (
        <>
          <div class="website-design-stage" style={{ width: `${viewportWidth * scale}px`, height: `${height * scale}px` }}>
            <iframe
              key={frameKey}
              ref={frameRef}
              class="website-design-frame"
              title={title}
              sandbox="allow-scripts"
              referrerpolicy="no-referrer"
              inert={disabled || !ready || !taken}
              style={{ width: `${viewportWidth}px`, height: `${height}px`, transform: `scale(${scale})` }}
            />
          </div>
          {!ready && notice === null && (
            <p class="website-design-note" role="status">
              {LOADING_TEXT}
            </p>
          )}
          {notice === NOT_LOADED && (
            <div class="website-design-note" role="alert">
              <p>{NOT_LOADED}</p>
              <button type="button" onClick={() => setRetry((n) => n + 1)}>
                Try again
              </button>
            </div>
          )}
          {notice === INCOMPLETE && (
            <p class="website-design-note is-quiet" role="status">
              {INCOMPLETE}
            </p>
          )}
        </>
      )}
    </div>
  );
}
