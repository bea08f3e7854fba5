// The website workspace screen: the toolbar, the page chooser (the welcome screen without
// a page) with the imports, the View and page actions popovers, the error and conflict
// banners, and the workbench of the text editor beside the side panel (Review, Canvas).
import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CanvasScreen } from '../canvas/CanvasScreen';
import { Editor } from '../editor';
import { primaryModifierHeld } from '../lib/platform';
import { platformText } from '../lib/platformWords';
import { useStore } from '../lib/useStore';
import { NoticeAlert } from '../document';
import { PROVIDERS } from '../settings/ProviderStore';
import type { FrameApi } from '../frame/api';
import { useLayer } from '../lib/layers';
import { Icon } from '../lib/icons';
import { Progress } from '../lib/Progress';
import { nextTask } from '../editor/inertHtml';
import { EXAMPLE_ADDRESS } from './capture';
import { DesignView } from './design/DesignView';
import { OrvanePanel } from './OrvanePanelView';
import { PageInformation } from './PageInformation';
import { SectionModeButton, SectionTools, WebsiteRail } from './SectionRail';
import { SectionPreview } from './SectionPreviewView';
import { sectionFrameOf } from './sections';
import { analysisDisplay } from './review/analysis';
import { ReviewPanel } from './review/ReviewPanel';
import { STATUS_RECOVERED } from './store';
import { DEVICE_WIDTHS } from './design/designScreen';
import { WorkspaceController, type WorkspacePopover } from './workspace';
import type { WorkspaceHost } from './workspaceHost';
import './workspace.css';

export const WORKSPACE_NOTE = 'Changes stay in your local draft. Your live website stays as it is.';

// Follows a store that may be absent.
function useOptionalStore(store: { subscribe(listener: () => void): () => void } | null): void {
  const [, rerender] = useState(0);
  useEffect(() => store?.subscribe(() => rerender((n) => n + 1)), [store]);
}

export function Workspace({ frame, host }: { frame: FrameApi; host: WorkspaceHost }) {
  // The pages start loading as the workspace is made, before its first render: it is
  // painted busy from the start (its actions disabled), never idle with an empty list
  // for a frame. Started in an effect, the busy state would reach the screen only once
  // the screen's own effects had subscribed to the store.
  const controller = useMemo(() => {
    const created = host.createController();
    void created.actions.refresh();
    return created;
  }, [host]);
  useLayoutEffect(() => {
    host.attach(controller);
    return () => {
      host.attach(null);
      controller.dispose();
    };
  }, [controller]);
  return <WorkspaceScreen controller={controller} frame={frame} />;
}

function WorkspaceScreen({ controller, frame }: { controller: WorkspaceController; frame: FrameApi }) {
  const screen = useStore(controller);
  // The toolbar shows the action running and the design view's state.
  useStore(controller.work);
  useStore(controller.design);
  const s = useStore(controller.store);
  const { repairError } = useStore(controller.store.capture);
  const session = s.session;
  useOptionalStore(session);
  useOptionalStore(controller.store.draft.recovery);
  const notices = useStore(frame.notices);

  // Ctrl+Z outside fields undoes the page change; Escape ends a preview.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented && controller.state.popover === null) {
        controller.endPreviews();
        return;
      }
      if (event.defaultPrevented || event.altKey || event.shiftKey || !primaryModifierHeld(event)) return;
      if (event.key.toLowerCase() !== 'z') return;
      const target = event.target as HTMLElement | null;
      if (target?.closest?.('input, textarea, select, [contenteditable="true"]')) return;
      event.preventDefault();
      void controller.edits.undo();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [controller]);

  const page = s.page;
  // A page opened with an incomplete design gets its assets captured again, once idle.
  useEffect(() => {
    if (page && !s.busy) void controller.work.repairIfNeeded();
  }, [controller, page?.id, s.busy]);
  return (
    <section class="website-workspace" aria-label="Website workspace" aria-busy={s.busy}>
      <Toolbar controller={controller} />
      {s.error && (
        <div class="website-banner is-error" role="alert">
          <p>{s.error}</p>
          <button
            type="button"
            onClick={() => void controller.edits.undoLastEdit()}
            disabled={s.busy || (!controller.edits.canUndo && controller.design.handle?.editError == null)}
          >
            Undo last edit
          </button>
          <button
            type="button"
            onClick={() => void controller.work.flush().then(() => frame.panels.open('settings'))}
          >
            Open settings
          </button>
          <button type="button" disabled={s.busy} onClick={() => void controller.actions.retrySave()}>
            Retry save
          </button>
        </div>
      )}
      {!s.error && repairError && (
        <div class="website-banner is-error" role="status">
          <p>{repairError}</p>
        </div>
      )}
      {!session?.conflict && controller.store.draft.recovered !== null && (
        <div class="website-banner" role="alert">
          <p>Recovered unsaved changes from your last session.</p>
          <button type="button" disabled={s.busy} onClick={() => void controller.actions.restoreRecovered()}>
            Restore
          </button>
          <button type="button" onClick={() => controller.store.draft.dismissRecovered()}>
            Dismiss
          </button>
        </div>
      )}
      {notices.note && <NoticeAlert text={notices.note} onDismiss={() => frame.notices.dismissNote()} />}
      {session?.conflict && (
        <div class="website-banner" role="alert">
          <p>This draft changed on disk.</p>
          <button type="button" onClick={() => void controller.actions.reloadDraft()}>
            Reload draft
          </button>
          <button type="button" disabled={s.busy} onClick={() => void controller.actions.keepMine()}>
            Keep mine
          </button>
        </div>
      )}
      {page && session ? (
        <Workbench controller={controller} frame={frame} />
      ) : (
        <div class="website-welcome">
          <PageChooser controller={controller} welcome />
        </div>
      )}
      {screen.popover && (
        <Popover controller={controller} popover={screen.popover} />
      )}
    </section>
  );
}

// The toolbar's state text.
function stateText(controller: WorkspaceController): { text: string; progress: boolean } {
  const s = controller.store.state;
  const session = s.session?.state;
  const capture = controller.store.capture.state;
  if (s.busy) return { text: controller.work.state.busyLabel ?? 'Updating page…', progress: true };
  if (capture.repairing || capture.applyingAssets) return { text: 'Preparing page assets…', progress: true };
  if (s.page && controller.state.view === 'design' && controller.design.state.designLoading) {
    return { text: 'Rendering page…', progress: true };
  }
  if (s.saving || session?.saving) return { text: 'Saving…', progress: true };
  if (!s.page || !session) return { text: 'Local workspace', progress: false };
  if (s.saveError || session.saveError) return { text: 'Could not save', progress: false };
  if (controller.store.unsaved || controller.design.state.designDirty) return { text: 'Unsaved changes', progress: false };
  return { text: s.status === STATUS_RECOVERED ? STATUS_RECOVERED : 'Saved locally', progress: false };
}

function Toolbar({ controller }: { controller: WorkspaceController }) {
  const s = controller.store.state;
  const { popover, view } = controller.state;
  const { pagePreview } = controller.design.state;
  const state = stateText(controller);
  const toggle = (which: WorkspacePopover) => controller.openPopover(popover === which ? null : which);
  return (
    <div class="website-toolbar" role="toolbar" aria-label="Website page">
      <button
        type="button"
        class="website-pages-button"
        data-popover-toggle="pages"
        title={s.page?.url}
        aria-expanded={popover === 'pages'}
        onClick={() => toggle('pages')}
      >
        {s.page?.title || 'Website pages'}
      </button>
      <span class="website-state" data-state-text={state.text}>
        {state.progress ? <Progress label={state.text} compact /> : null}
        <span>{state.text}</span>
      </span>
      <span class="website-toolbar-spacer" />
      <button
        type="button"
        aria-label="Undo page change"
        title={platformText('Undo (⌘Z)')}
        disabled={!s.page || s.busy || !controller.edits.canUndo}
        onClick={() => void controller.edits.undo()}
      >
        Undo
      </button>
      <SectionModeButton controller={controller} />
      <button
        type="button"
        data-popover-toggle="view"
        aria-expanded={popover === 'view'}
        disabled={!s.page}
        onClick={() => toggle('view')}
      >
        View
      </button>
      <button
        type="button"
        aria-pressed={pagePreview}
        disabled={!s.page || view !== 'design'}
        onClick={() => controller.design.setPagePreview(!pagePreview)}
      >
        {pagePreview ? 'Back to editing' : 'Preview'}
      </button>
      <button
        type="button"
        aria-label="Page actions"
        data-popover-toggle="more"
        aria-expanded={popover === 'more'}
        disabled={!s.page}
        onClick={() => toggle('more')}
      >
        <Icon name="more" />
      </button>
    </div>
  );
}

function Popover({ controller, popover }: { controller: WorkspaceController; popover: Exclude<WorkspacePopover, null> }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayer(ref, {
    onDismiss: () => controller.closePopover(),
    includes: () => [ref.current?.ownerDocument.querySelector(`[data-popover-toggle="${popover}"]`)],
  });
  useLayoutEffect(() => {
    ref.current?.querySelector<HTMLElement>('button:not([disabled]), select, input')?.focus();
  }, []);
  let body: ComponentChildren;
  let label: string;
  if (popover === 'pages') {
    label = 'Website pages';
    body = <PageChooser controller={controller} />;
  } else if (popover === 'view') {
    label = 'Page view';
    body = <ViewOptions controller={controller} />;
  } else if (popover === 'more') {
    label = 'Page actions';
    body = (
      <div class="website-menu" role="menu">
        <button type="button" role="menuitem" onClick={() => controller.openPopover('connection')}>
          Orvane connection…
        </button>
        <button
          type="button"
          role="menuitem"
          disabled={!controller.store.page}
          onClick={() => controller.openPopover('info')}
        >
          Page information…
        </button>
      </div>
    );
  } else if (popover === 'info') {
    label = 'Page information';
    body = <PageInformation controller={controller} />;
  } else {
    label = 'Orvane workspace';
    body = <OrvanePanel controller={controller} />;
  }
  return (
    <div ref={ref} class={`website-popover is-${popover}`} role="dialog" aria-label={label} tabIndex={-1}>
      {body}
    </div>
  );
}

function ViewOptions({ controller }: { controller: WorkspaceController }) {
  const { view } = useStore(controller);
  const { deviceWidth, actualSize, scale, showOriginal, pagePreview } = useStore(controller.design);
  return (
    <div class="website-view-options">
      <h3>Page view</h3>
      <div class="website-segmented" role="group" aria-label="Page view">
        <button type="button" aria-pressed={view === 'design'} onClick={() => controller.setView('design')}>
          Design
        </button>
        <button
          type="button"
          aria-pressed={view === 'text'}
          disabled={pagePreview || showOriginal}
          onClick={() => controller.setView('text')}
        >
          Text
        </button>
      </div>
      <h3>Device width</h3>
      <div class="website-segmented" role="group" aria-label="Device width">
        {DEVICE_WIDTHS.map(({ width, label }) => (
          <button key={width} type="button" aria-pressed={deviceWidth === width} onClick={() => controller.design.setDeviceWidth(width)}>
            {label}
          </button>
        ))}
      </div>
      <div class="website-segmented" role="group" aria-label={`Zoom ${Math.round(scale * 100)}%`}>
        <button type="button" aria-pressed={!actualSize} onClick={() => controller.design.setActualSize(false)}>
          Fit to pane
        </button>
        <button type="button" aria-pressed={actualSize} onClick={() => controller.design.setActualSize(true)}>
          Actual size
        </button>
        <span class="website-zoom">{Math.round(scale * 100)}%</span>
      </div>
      <button type="button" onClick={() => controller.design.setShowOriginal(!showOriginal)}>
        {showOriginal ? 'Show draft' : 'Show original'}
      </button>
    </div>
  );
}

function PageChooser({ controller, welcome = false }: { controller: WorkspaceController; welcome?: boolean }) {
  const s = useStore(controller.store);
  const { importError } = useStore(controller.work);
  const [url, setUrl] = useState('');
  const file = useRef<HTMLInputElement>(null);
  const titles = new Map<string, number>();
  for (const summary of s.inventory) titles.set(summary.title, (titles.get(summary.title) ?? 0) + 1);
  return (
    <div class="website-chooser">
      {welcome ? (
        <>
          <h2>Work on a website page</h2>
          <p>Bring a page into Quillo. Review suggested changes and edit it in context.</p>
        </>
      ) : (
        <h2>Open or add a page</h2>
      )}
      {s.inventory.length > 0 && (
        <label class="website-field">
          <span>Saved pages</span>
          <select
            aria-label="Saved pages"
            value=""
            disabled={s.busy}
            onChange={(event) => {
              const id = (event.target as HTMLSelectElement).value;
              if (id) void controller.actions.openPage(id);
            }}
          >
            <option value="">Choose a page</option>
            {s.inventory.map((summary) => (
              <option key={summary.id} value={summary.id}>
                {titles.get(summary.title)! > 1
                  ? `${summary.title} · ${new Date(summary.updated_at).toLocaleString()}`
                  : summary.title}
              </option>
            ))}
          </select>
        </label>
      )}
      <form
        class="website-import-url"
        onSubmit={(event) => {
          event.preventDefault();
          void controller.actions.importUrl(url);
        }}
      >
        <label class="website-field">
          <span>Import from a URL</span>
          <input
            type="text"
            aria-label="Page URL"
            placeholder={EXAMPLE_ADDRESS}
            value={url}
            onInput={(event) => setUrl((event.target as HTMLInputElement).value)}
          />
        </label>
        <button type="submit" disabled={s.busy}>
          Import page
        </button>
      </form>
      <div class="website-chooser-actions">
        <button type="button" disabled={s.busy} onClick={() => void controller.actions.createPage()}>
          New page
        </button>
        <button type="button" disabled={s.busy} onClick={() => file.current?.click()}>
          Import HTML
        </button>
        <input
          ref={file}
          type="file"
          class="website-file-input"
          aria-label="HTML file"
          accept=".html,.htm,text/html"
          hidden
          onChange={(event) => {
            const input = event.target as HTMLInputElement;
            const chosen = input.files?.[0];
            input.value = '';
            if (chosen) void controller.actions.importFile(chosen);
          }}
        />
        <button type="button" disabled={s.busy} onClick={() => controller.openPopover('connection')}>
          Open from Orvane
        </button>
      </div>
      {importError && (
        <p class="website-import-error" role="alert">
          {importError}
        </p>
      )}
      <p class="website-note">{WORKSPACE_NOTE}</p>
    </div>
  );
}

function Workbench({ controller, frame }: { controller: WorkspaceController; frame: FrameApi }) {
  const s = controller.store.state;
  const { sideTab, paneWidth, view } = useStore(controller);
  const { pagePreview, showOriginal, deviceWidth, actualSize } = useStore(controller.design);
  const { suggestionPreview, hoveredTarget } = useStore(controller.review);
  const session = s.session!;
  const page = s.page!;
  const bench = useRef<HTMLDivElement>(null);
  const readOnly = s.replacing || controller.store.capture.state.applyingAssets;
  const canvas = controller.store.draft.canvas;
  const analysis = useMemo(() => Object.values(page.frames).filter((id): id is string => !!id), [page.frames]);
  const design = view === 'design';
  const { mode: sectionMode, selected: selectedSection } = useStore(controller.sections);
  // The text editor of a page just opened is made in a task of its own, after the
  // workspace is shown.
  const [editorSession, setEditorSession] = useState<typeof session | null>(null);
  useEffect(() => {
    let live = true;
    void nextTask().then(() => live && setEditorSession(session));
    return () => {
      live = false;
    };
  }, [session]);
  const showAnalysis = (frame: { id: string }, text: string) => (analysis.includes(frame.id) ? analysisDisplay(text) : text);
  return (
    <>
    {suggestionPreview && (
      <div class="website-banner" role="status">
        <p>Suggested change · not applied</p>
        <button type="button" onClick={() => controller.review.selectSuggestion(controller.review.state.selectedSuggestion)}>
          Return to draft
        </button>
      </div>
    )}
    {showOriginal && (
      <div class="website-banner" role="status">
        <p>Original page · read only</p>
        <button type="button" onClick={() => controller.design.setShowOriginal(false)}>
          Return to draft
        </button>
      </div>
    )}
    <div
      class="website-workbench"
      ref={bench}
      style={{
        gridTemplateColumns: pagePreview
          ? 'minmax(0, 1fr)'
          : `minmax(0, 1fr) ${sideTab === 'canvas' ? 44 : 8}px ${paneWidth}px`,
      }}
    >
      {design && (
        <DesignView
          page={page}
          disabled={s.busy || readOnly}
          sectionMode={sectionMode}
          selectedSection={selectedSection?.id ?? null}
          canSend={controller.sections.sendEnabled}
          canReturn={controller.sections.returnHint.enabled}
          onSection={(id) => controller.sections.choose(id)}
          onViewportHeight={controller.design.setViewportHeight}
          readOnly={pagePreview}
          showOriginal={showOriginal}
          suggested={suggestionPreview}
          hoveredTarget={hoveredTarget}
          viewportWidth={deviceWidth}
          actualSize={actualSize}
          scrolls={controller.design.scrolls}
          onHandle={controller.design.attach}
          onLoading={controller.design.setLoading}
          onScale={controller.design.setScale}
          onDirty={controller.design.setDirty}
          onEdit={controller.design.edit}
          onTyping={controller.design.typing}
          onUndo={() => void controller.edits.undo()}
          onCommand={(command) =>
            controller.design.command(command, {
              openSettings: () => frame.panels.open('settings'),
              setMode: (mode) => void frame.setMode(mode),
            })
          }
          onError={(text) => controller.store.setError(text)}
        />
      )}
      <section class="website-text" aria-label="Page text" hidden={design}>
        {editorSession === session && (
          <Editor
            key={session.id + String(controller.store.epoch)}
            session={session}
            readOnly={readOnly}
            undoHook={controller.edits.editorUndoHook}
            onEditor={controller.attachEditor}
            class="website-editor"
          />
        )}
      </section>
      {!pagePreview &&
        (sideTab === 'canvas' ? <WebsiteRail controller={controller} bench={bench} /> : <Resizer controller={controller} bench={bench} />)}
      {!pagePreview && <aside class="website-side" aria-label="Website side panel">
        <div class="website-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={sideTab === 'review'} onClick={() => controller.setSideTab('review')}>
            Review
            <span class="website-count">{page.suggestions.filter((x) => x.status === 'pending').length}</span>
          </button>
          <button type="button" role="tab" aria-selected={sideTab === 'canvas'} onClick={() => controller.setSideTab('canvas')}>
            Canvas
          </button>
        </div>
        {sideTab === 'review' ? (
          <ReviewPanel controller={controller} />
        ) : canvas ? (
          <div class="website-canvas">
            <SectionTools controller={controller} />
            <CanvasScreen
              key={page.doc_id}
              store={canvas}
              canvasOnLeft={false}
              models={frame.shared(PROVIDERS)}
              hiddenIds={analysis}
              previewTransform={showAnalysis}
              usesRenderer={(shown) => sectionFrameOf(controller.store.page!, shown.id) !== null}
              renderContent={(shown) => (
                <SectionPreview
                  controller={controller}
                  frameId={shown.id}
                  deviceWidth={deviceWidth}
                  viewportHeight={controller.design.state.viewportHeight}
                />
              )}
            />
          </div>
        ) : (
          <p class="website-placeholder">No canvas for this page.</p>
        )}
      </aside>}
    </div>
    </>
  );
}

function Resizer({ controller, bench }: { controller: WorkspaceController; bench: RefObject<HTMLDivElement> }) {
  const width = () => bench.current?.getBoundingClientRect().width ?? 1200;
  return (
    <div
      class="website-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Review panel width"
      tabIndex={0}
      onKeyDown={(event) => {
        const step = event.key === 'ArrowLeft' ? 20 : event.key === 'ArrowRight' ? -20 : 0;
        if (!step) return;
        event.preventDefault();
        controller.setPaneWidth(controller.state.paneWidth + step, width());
      }}
      onPointerDown={(event) => {
        const target = event.currentTarget;
        target.setPointerCapture(event.pointerId);
        const right = bench.current?.getBoundingClientRect().right ?? 0;
        const move = (e: PointerEvent) => controller.setPaneWidth(right - e.clientX, width());
        const up = () => {
          target.removeEventListener('pointermove', move);
          target.removeEventListener('pointerup', up);
        };
        target.addEventListener('pointermove', move);
        target.addEventListener('pointerup', up);
      }}
    />
  );
}
