// What the canvas shows of a section frame: the page rendered read-only in a sandboxed
// frame with the section replaced by the frame's version ("Updated") or as it was sent
// ("Original"), cropped to the section and scaled to the pane, though never below a
// readable scale: the stage scrolls sideways to the rest of a wide section.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PreviewIdentity } from './preview/build';
import { errorMessage } from '../lib/errors';
import { randomUuid } from '../lib/crypto';
import { useStore } from '../lib/useStore';
import measuringScript from './sectionMeasure.ts?iife';
import {
  acceptMessage,
  APPLIED_NOTE,
  buildSectionPreview,
  DEFAULT_DEVICE_WIDTH,
  DEFAULT_VIEWPORT_HEIGHT,
  HIDDEN_SECTION,
  LOAD_TIMEOUT_MS,
  NOT_FINISHED,
  PREPARING,
  PreviewCache,
  previewKey,
  previewScale,
  scrollMessage,
  SCROLL_NOTE,
  shareWheel,
  STALE_NOTE,
  tallerThanShown,
  wheelPixels,
  type PreviewChoice,
  type SectionPreviewResult,
} from './sectionPreview';
import { sectionFrameOf } from './sections';
import type { WorkspaceController } from './workspace';

const cache = new PreviewCache<SectionPreviewResult>();

interface Layout {
  x: number;
  y: number;
  width: number;
  height: number;
  fullHeight: number;
}

const newToken = () => randomUuid().replace(/-/g, '');

function prefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export interface SectionPreviewProps {
  controller: WorkspaceController;
  frameId: string;
  deviceWidth?: number;
  viewportHeight?: number;
}

export function SectionPreview({
  controller,
  frameId,
  deviceWidth = DEFAULT_DEVICE_WIDTH,
  viewportHeight = DEFAULT_VIEWPORT_HEIGHT,
}: SectionPreviewProps) {
  const { page } = useStore(controller.store);
  const canvas = controller.store.draft.canvas!;
  const { texts } = useStore(canvas);
  const frame = page ? sectionFrameOf(page, frameId) : null;
  const text = texts[frameId];
  const [choice, setChoice] = useState<PreviewChoice>('updated');
  const [attempt, setAttempt] = useState(0);
  const [built, setBuilt] = useState<{ result: SectionPreviewResult; identity: PreviewIdentity } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [layout, setLayout] = useState<Layout | null>(null);
  const [hidden, setHidden] = useState(false);
  const [timedOut, setTimedOut] = useState(false);
  const [paneWidth, setPaneWidth] = useState(0);
  const stage = useRef<HTMLDivElement>(null);
  const frameElement = useRef<HTMLIFrameElement>(null);
  const latest = useRef({ page, frame, text, choice });
  latest.current = { page, frame, text, choice };
  const frameKey = frame ? JSON.stringify(frame) : '';

  // Built after the next animation frame (or 50 ms), from the cache when it can be.
  useEffect(() => {
    setBuilt(null);
    setLayout(null);
    setError(null);
    setHidden(false);
    setTimedOut(false);
    const now = latest.current;
    if (!now.page || !now.frame || now.text === undefined) return;
    const input = { page: now.page, frame: now.frame, text: now.text, choice: now.choice, prefersDark: prefersDark() };
    const identity = { token: newToken(), page: input.page.id, revision: input.page.draft_revision };
    let live = true;
    let started = false;
    const run = async () => {
      if (started) return;
      started = true;
      try {
        const key = previewKey(input, identity);
        let result = cache.get(key, identity.token);
        if (!result) {
          result = await buildSectionPreview(input, identity, measuringScript, (path) => controller.store.capture.readAsset(path));
          cache.set(key, identity.token, result);
        }
        if (live) setBuilt({ result, identity });
      } catch (failure) {
        if (live) setError(errorMessage(failure));
      }
    };
    const frameRequest = requestAnimationFrame(() => void run());
    const timer = setTimeout(() => void run(), 50);
    return () => {
      live = false;
      cancelAnimationFrame(frameRequest);
      clearTimeout(timer);
    };
  }, [page?.id, page?.source_hash, page?.draft_revision, frameKey, text, choice, attempt, deviceWidth, viewportHeight]);

  // The pane's width, for the scale.
  useEffect(() => {
    const element = stage.current;
    if (!element) return;
    const measure = () => setPaneWidth(element.clientWidth);
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const scale = layout ? previewScale(paneWidth || layout.width, layout.width) : 1;
  const measured = useRef({ layout, scale });
  measured.current = { layout, scale };

  // The measuring script's messages, from this frame only and for this build only.
  useEffect(() => {
    if (!built) return;
    const { identity } = built;
    let laidOut = false;
    const onMessage = (event: MessageEvent) => {
      const target = frameElement.current?.contentWindow;
      if (!target || event.source !== target) return;
      const message = acceptMessage(event.data, identity);
      if (!message) return;
      switch (message.kind) {
        case 'section-preview-layout': {
          laidOut = true;
          const { kind: _kind, ...next } = message;
          setLayout(next);
          setHidden(false);
          setTimedOut(false);
          break;
        }
        case 'section-preview-error':
          setHidden(true);
          break;
        case 'section-preview-activate':
          controller.store.draft.canvas?.select(frameId);
          break;
        case 'section-preview-wheel': {
          const element = stage.current;
          const shown = measured.current.layout;
          if (!element) break;
          const share = shareWheel(
            message.deltaY,
            message.deltaMode,
            { scrollTop: element.scrollTop, maxScrollTop: element.scrollHeight - element.clientHeight, height: element.clientHeight },
            measured.current.scale,
            shown !== null && tallerThanShown(shown),
          );
          if (share.stage !== 0) element.scrollTop += share.stage;
          if (share.frame !== 0) target.postMessage(scrollMessage(identity, share.frame), '*');
          // Sideways, to the part of a wide section beyond the pane.
          if (message.deltaX !== 0) element.scrollLeft += wheelPixels(message.deltaX, message.deltaMode, element.clientWidth);
          break;
        }
      }
    };
    window.addEventListener('message', onMessage);
    const timer = setTimeout(() => {
      if (!laidOut) setTimedOut(true);
    }, LOAD_TIMEOUT_MS);
    return () => {
      window.removeEventListener('message', onMessage);
      clearTimeout(timer);
    };
  }, [built]);

  if (!page || !frame) return null;
  const result = built?.result;
  const notes: string[] = [];
  if (result?.note) notes.push(result.note);
  if (result?.applied) notes.push(APPLIED_NOTE);
  else if (result?.stale) notes.push(STALE_NOTE);
  if (hidden) notes.push(HIDDEN_SECTION);
  if (layout && tallerThanShown(layout)) notes.push(SCROLL_NOTE);
  const preparing = !error && !hidden && !timedOut && (!result || !layout);
  return (
    <div class="section-preview" data-section-frame={frameId}>
      <div class="section-preview-bar" role="group" aria-label="Section version">
        {(['original', 'updated'] as const).map((which) => (
          <button key={which} type="button" aria-pressed={choice === which} onClick={() => setChoice(which)}>
            {which === 'original' ? 'Original' : 'Updated'}
          </button>
        ))}
      </div>
      {preparing && <p class="section-preview-status">{PREPARING}</p>}
      {error && (
        <p class="section-preview-error" role="alert">
          {error}
        </p>
      )}
      {notes.map((note) => (
        <p key={note} class="section-preview-note">
          {note}
        </p>
      ))}
      {timedOut && !layout && !hidden && (
        <p class="section-preview-error" role="alert">
          {NOT_FINISHED}{' '}
          <button type="button" class="text-button" onClick={() => setAttempt((n) => n + 1)}>
            Retry preview
          </button>
        </p>
      )}
      <div class="section-preview-stage" ref={stage}>
        {result && (
          <div
            class="section-preview-crop"
            style={{
              width: layout ? `${layout.width * scale}px` : '100%',
              height: layout && !hidden ? `${layout.height * scale}px` : '0px',
            }}
          >
            <iframe
              ref={frameElement}
              key={built!.identity.token}
              title="Section preview"
              sandbox="allow-scripts"
              srcdoc={result.html}
              tabIndex={-1}
              style={{
                width: `${deviceWidth}px`,
                height: `${viewportHeight}px`,
                transform: layout ? `translate(${-layout.x * scale}px, ${-layout.y * scale}px) scale(${scale})` : undefined,
              }}
            />
          </div>
        )}
      </div>
    </div>
  );
}
