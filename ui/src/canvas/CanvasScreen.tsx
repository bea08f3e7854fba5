// The canvas screen: one document's canvas as an unbounded surface to pan and zoom, with a
// card per frame, one frame opened large at a time, the prompt bar that turns a request
// into a new frame, and the controls to zoom, fit and arrange.
//
// Panning and zooming change one CSS transform on the surface; the cards are not made
// again and their previews are not parsed again on a viewport change.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ReadAsset } from '../editor';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import { useStore } from '../lib/useStore';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { backend } from '../backend/backend';
import { FrameCard } from './FrameCard';
import { FrameView } from './FrameView';
import { ModelPicker } from './ModelPicker';
import { ProviderStore } from '../settings/ProviderStore';
import { PromptBar } from './PromptBar';
import type { Frame } from './records';
import {
  arrange,
  fit,
  FIT_PADDING,
  HOME,
  reveal,
  spawnOrigin,
  transformOf,
  UNMEASURED,
  wheel,
  zoomAbout,
  ZOOM_STEP,
  type Size,
  type Viewport,
} from './viewport';
import { Icon } from '../lib/icons';
import './canvas.css';

export const LOAD_FAILED = 'Could not load the canvas.';
export const CREATE_FAILED = 'Could not create a frame.';
export const ARRANGE_FAILED = 'Could not save the canvas arrangement.';
export const LEGACY_CANVAS =
  'An earlier canvas used a shortened document name. Confirm that its frames belong to this document before opening them.';
// The send key is the arrow pointing at the canvas.
export const emptyCanvasText = (canvasOnLeft: boolean) =>
  `Nothing on this canvas yet. Ask for something, or send a section across with ${canvasOnLeft ? '⌥←' : '⌥→'}.`;

export interface CanvasScreenProps {
  // The canvas of the document shown.
  store: CanvasStore;
  // Frames not to show.
  hiddenIds?: readonly string[];
  // Content shown instead of the text, for the frames the predicate picks.
  renderContent?: (frame: Frame) => ComponentChildren;
  usesRenderer?: (frame: Frame) => boolean;
  // The text a card shows instead of the frame's text.
  previewTransform?: (frame: Frame, text: string) => string;
  canvasOnLeft: boolean;
  readAsset?: ReadAsset;
  // The provider connections the model pickers list.
  models?: ProviderStore;
}

const NONE: readonly string[] = [];

// The provider store of screens shown without the application frame's.
let ownStore: ProviderStore | null = null;
const ownProviders = (of: typeof backend): ProviderStore => (ownStore ??= new ProviderStore(of()));

function RecoveryPanel({ store }: { store: CanvasStore }) {
  const { legacyOwnershipRequired, recovering, recoveryError } = useStore(store.recovery);
  return (
    <section class="canvas-recovery" aria-label="Canvas recovery">
      <p role="alert">{recoveryError ?? LEGACY_CANVAS}</p>
      {legacyOwnershipRequired && (
        <>
          <div class="canvas-recovery-actions">
            <button type="button" class="primary-button" disabled={recovering} onClick={() => void store.recovery.claimLegacyCanvas()}>
              Use existing canvas for this document
            </button>
            <button type="button" class="text-button" disabled={recovering} onClick={() => void store.recovery.startSeparateCanvas()}>
              Start a separate canvas
            </button>
          </div>
          <p class="canvas-note">The existing files and conversations are kept.</p>
        </>
      )}
      {recovering && <Progress label="Restoring the saved canvas…" />}
    </section>
  );
}

export function CanvasScreen({
  store,
  hiddenIds = NONE,
  renderContent,
  usesRenderer,
  previewTransform,
  canvasOnLeft,
  readAsset,
  models: givenModels,
}: CanvasScreenProps) {
  const state = useStore(store);
  useStore(store.recovery);
  // Each frame card counts its files.
  useStore(store.references);
  const models = givenModels ?? ownProviders(backend);
  // The pair chosen in the prompt bar's picker, given to every new frame.
  const [choice, setChoice] = useState<{ profileName: string; model: string } | null>(null);
  const [view, setView] = useState<Viewport>(HOME);
  const [size, setSize] = useState<Size>(UNMEASURED);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [arranging, setArranging] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const screen = useRef<HTMLDivElement>(null);
  // Read by handlers and hooks that outlive a render.
  const latest = useRef({ view, size });
  latest.current = { view, size };
  const zoom = useCallback(() => latest.current.view.zoom, []);

  const hidden = useMemo(() => new Set(hiddenIds), [hiddenIds]);
  const shown = useMemo(() => state.frames.filter((frame) => !hidden.has(frame.id)), [state.frames, hidden]);
  const maximized = shown.find((frame) => frame.id === state.maximized) ?? null;
  const large = maximized !== null;
  const needsRecovery = store.recovery.blocked;
  const busy = creating || arranging || loading || sending || state.removing.length > 0;

  // Opening a document: its canvas loads, seen from the origin.
  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    setView(HOME);
    store.load().then(
      () => current && setLoading(false),
      (failure: unknown) => {
        if (!current) return;
        setLoading(false);
        setError(errorMessage(failure) || LOAD_FAILED);
      },
    );
    store.setSpawnOrigin(() => spawnOrigin(latest.current.view, latest.current.size));
    return () => {
      current = false;
      store.setSpawnOrigin(null);
    };
  }, [store]);

  // Hidden frames are neither open large nor selected.
  useEffect(() => {
    if (state.maximized !== null && hidden.has(state.maximized)) store.minimize();
    if (state.selected !== null && hidden.has(state.selected)) store.select(shown[0]?.id ?? null);
  }, [store, hidden, shown, state.maximized, state.selected]);

  // The screen's size, measured as it changes.
  useLayoutEffect(() => {
    const element = screen.current;
    if (!element) return;
    const measure = () => {
      const { width, height } = element.getBoundingClientRect();
      if (width > 0 && height > 0) setSize((was) => (was.width === width && was.height === height ? was : { width, height }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [large]);

  // The wheel pans and Ctrl+wheel (a pinch) zooms; the page itself never scrolls, so the
  // listener cannot be passive.
  useEffect(() => {
    const element = screen.current;
    if (!element || large) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = element.getBoundingClientRect();
      setView((was) =>
        wheel(was, {
          dx: event.deltaX,
          dy: event.deltaY,
          lines: event.deltaMode === WheelEvent.DOM_DELTA_LINE,
          ctrl: event.ctrlKey,
          px: event.clientX - box.left,
          py: event.clientY - box.top,
        }),
      );
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [large]);

  // A frame asked to be shown: fitted into view, then focused without scrolling.
  const revealed = state.revealed;
  const [focusing, setFocusing] = useState<string | null>(null);
  useEffect(() => {
    if (!revealed) return;
    const frame = shown.find((candidate) => candidate.id === revealed.id);
    if (frame) {
      setView(reveal(frame, latest.current.size));
      setFocusing(frame.id);
    }
    store.clearReveal();
  }, [store, revealed, shown]);
  useEffect(() => {
    if (focusing === null) return;
    screen.current?.querySelector<HTMLElement>(`[data-frame="${focusing}"]`)?.focus({ preventScroll: true });
    setFocusing(null);
  }, [focusing]);

  const zoomBy = (factor: number) => setView((was) => zoomAbout(was, size.width / 2, size.height / 2, factor));

  const newFrame = async (): Promise<Frame> => {
    setCreating(true);
    try {
      const frame = await store.create('');
      if (choice) await store.setModel(frame.id, choice.profileName, choice.model);
      return frame;
    } finally {
      setCreating(false);
    }
  };

  const addFrame = async () => {
    if (busy || needsRecovery) return;
    setError(null);
    try {
      const frame = await newFrame();
      store.maximize(frame.id);
    } catch (failure) {
      setError(errorMessage(failure) || CREATE_FAILED);
    }
  };

  const send = async (text: string): Promise<boolean> => {
    setError(null);
    let frame: Frame;
    try {
      frame = await newFrame();
    } catch (failure) {
      setError(errorMessage(failure) || CREATE_FAILED);
      throw failure;
    }
    store.maximize(frame.id);
    setSending(true);
    try {
      return await store.sendTo(frame.id, '', text);
    } finally {
      setSending(false);
    }
  };

  const arrangeFrames = async () => {
    if (busy || maximized) return;
    const plan = arrange(shown, size);
    const before = { frames: shown, view };
    setArranging(true);
    setError(null);
    try {
      shown.forEach((frame, index) => {
        const place = plan.places[index]!;
        store.move(frame.id, place.x, place.y);
      });
      setView(plan.view);
      await store.flushLayout();
    } catch (failure) {
      // An arrangement that could not be saved is taken back.
      for (const frame of before.frames) store.move(frame.id, frame.x, frame.y);
      setView(before.view);
      setError(errorMessage(failure) || ARRANGE_FAILED);
    } finally {
      setArranging(false);
    }
  };

  // Dragging the empty canvas pans it.
  const panning = useRef<{ pointer: number; x: number; y: number } | null>(null);
  const onCanvas = (target: EventTarget | null) =>
    target instanceof Element && target.closest('.canvas-card, .prompt-bar, .canvas-zoom') === null;

  const errorText = error ?? state.removalError;
  return (
    <div class="canvas-screen">
      <div class="canvas-actions">
        <button type="button" class="text-button" disabled={busy || needsRecovery} onClick={() => void addFrame()}>
          + New frame
        </button>
        {loading && <Progress label="Loading canvas…" />}
        {creating && <Progress label="Creating frame…" />}
        {state.removing.length > 0 && <Progress label="Removing frame…" />}
        {sending && !store.anyRunning && <Progress label="Updating canvas…" />}
      </div>
      {errorText && (
        <p class="canvas-error" role="alert">
          {errorText}
        </p>
      )}
      {needsRecovery && <RecoveryPanel store={store} />}
      {maximized ? (
        <FrameView
          key={maximized.id}
          store={store}
          frame={maximized}
          models={models}
          preparing={sending}
          render={renderContent && usesRenderer?.(maximized) ? renderContent : null}
          previewTransform={previewTransform}
          readAsset={readAsset}
        />
      ) : (
        <>
          <div
            ref={screen}
            class="canvas-viewport"
            style={{ backgroundPosition: `${view.x}px ${view.y}px`, backgroundSize: `${24 * view.zoom}px ${24 * view.zoom}px` }}
            onPointerDown={(event) => {
              if (event.button !== 0 || !onCanvas(event.target)) return;
              event.currentTarget.setPointerCapture?.(event.pointerId);
              panning.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY };
              store.select(null);
            }}
            onPointerMove={(event) => {
              const held = panning.current;
              if (!held || held.pointer !== event.pointerId) return;
              const dx = event.clientX - held.x;
              const dy = event.clientY - held.y;
              panning.current = { ...held, x: event.clientX, y: event.clientY };
              setView((was) => ({ ...was, x: was.x + dx, y: was.y + dy }));
            }}
            onPointerUp={() => (panning.current = null)}
            onPointerCancel={() => (panning.current = null)}
            onDblClick={(event) => {
              if (onCanvas(event.target)) setView(fit(shown, size, FIT_PADDING));
            }}
            onScroll={(event) => {
              // Focus moving to a card scrolls the container: that becomes a pan.
              const element = event.currentTarget;
              const { scrollLeft, scrollTop } = element;
              if (scrollLeft === 0 && scrollTop === 0) return;
              element.scrollLeft = 0;
              element.scrollTop = 0;
              setView((was) => ({ ...was, x: was.x - scrollLeft, y: was.y - scrollTop }));
            }}
          >
            <div class="canvas-surface" style={{ transform: transformOf(view) }}>
              {shown.map((frame) => {
                const raw = state.texts[frame.id] ?? frame.seedText;
                return (
                  <FrameCard
                    key={frame.id}
                    store={store}
                    frame={frame}
                    selected={state.selected === frame.id}
                    running={state.runningIds.includes(frame.id)}
                    render={renderContent && usesRenderer?.(frame) ? renderContent : null}
                    text={previewTransform ? previewTransform(frame, raw) : raw}
                    files={store.references.refsOf(frame.id).length}
                    zoom={zoom}
                    readAsset={readAsset}
                  />
                );
              })}
            </div>
            {shown.length === 0 && !loading && !needsRecovery && (
              <p class="canvas-empty">{platformText(emptyCanvasText(canvasOnLeft))}</p>
            )}
          </div>
          <div class="canvas-bottom">
            <PromptBar
              busy={busy && !sending}
              onSend={send}
              picker={
                <ModelPicker
                  source={models}
                  profileName={choice?.profileName}
                  model={choice?.model}
                  onChange={(profileName, model) => setChoice({ profileName, model })}
                />
              }
            />
            <div class="canvas-zoom" role="group" aria-label="Zoom">
              <button type="button" class="icon-button" aria-label="Zoom out" onClick={() => zoomBy(1 / ZOOM_STEP)}>
                <Icon name="minus" />
              </button>
              <span class="canvas-zoom-level">{`${Math.round(view.zoom * 100)}%`}</span>
              <button type="button" class="icon-button" aria-label="Zoom in" onClick={() => zoomBy(ZOOM_STEP)}>
                <Icon name="plus" />
              </button>
              <button
                type="button"
                class="icon-button"
                aria-label="Arrange and fit frames"
                title="Arrange and fit frames"
                disabled={busy}
                onClick={() => void arrangeFrames()}
              >
                <Icon name="fit" />
              </button>
            </div>
          </div>
        </>
      )}
    </div>
  );
}
