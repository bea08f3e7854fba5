// The application frame: the top bar, the alerts, the editor surface of the current mode
// (or the first-launch screen), the dialogs and panels, and the progress while the frame
// is busy.
import type { FunctionComponent } from 'preact';
import { useEffect } from 'preact/hooks';
import { DocumentAlerts, NoticeAlert, ProposalBanner, SaveIndicator, StatusFooter, type DocumentSession } from '../document';
import { Editor } from '../editor';
import { useStore } from '../lib/useStore';
import { TransferRail } from '../canvas/TransferRail';
import { CanvasSide } from './CanvasSide';
import { FirstLaunch } from './FirstLaunch';
import type { FrameStore } from './FrameStore';
import { WEBSITE_NOTICE } from './notices';
import { OpenChoice } from './OpenChoice';
import { Palette } from './PaletteView';
import { FRAME_PANELS, type PanelId } from './panels';
import { SettingsDrawer } from '../settings/SettingsDrawer';
import { DocumentContextPanel } from '../context/ContextPanel';
import { BlogImportDialog } from '../import/blog/BlogImportDialog';
import { PublishingPanel } from '../publishing/PublishingPanel';
import { usePublishing } from '../publishing/part';
import { Workspace } from '../website/WorkspaceView';
import { WorkspaceHost } from '../website/workspace';
import { Progress } from './Progress';
import { TopBar } from './TopBar';
import './frame.css';

// The view of each panel and dialog of the panel table, shown while it is open.
const PANEL_VIEWS: Record<PanelId, FunctionComponent<{ frame: FrameStore }>> = {
  palette: Palette,
  'open-choice': OpenChoice,
  'blog-import': BlogImportDialog,
  settings: SettingsDrawer,
  context: DocumentContextPanel,
  publishing: PublishingPanel,
};

const RAIL = '44px';
const DEFAULT_CANVAS = 'minmax(280px, calc(50% - 22px))';

function Surface({ frame, session }: { frame: FrameStore; session: DocumentSession }) {
  const { current } = useStore(frame.modes);
  const { focusDim } = useStore(frame.prefs);
  const controller = frame.controller;
  const augmented = current === 'augmented';
  const document = (
    <section class="frame-document" aria-label="Document">
      <Editor session={session} plugins={frame.editorPlugins} onEditor={frame.attachEditor} class="frame-editor" />
      <ProposalBanner store={frame.review} onReview={() => frame.reviewProposals()} />
      <SaveIndicator session={session} onRetry={() => void controller.saveBeforeAction()} />
      {current === 'write' && !focusDim && <StatusFooter session={session} />}
    </section>
  );
  if (!augmented) {
    return (
      <main class="frame-surface is-write" data-document={session.id}>
        {document}
      </main>
    );
  }
  const { width, canvasOnLeft } = useStore(frame.split);
  const canvas = width === null ? DEFAULT_CANVAS : `${width}px`;
  const store = frame.parts.canvas.storeOf?.(session.id) ?? null;
  const rail = store ? (
    <TransferRail store={store} sections={frame.sections} split={frame.split} editor={() => frame.editor} />
  ) : (
    <div class="frame-rail" />
  );
  return (
    <main
      class="frame-surface is-augmented"
      data-document={session.id}
      style={{ gridTemplateColumns: canvasOnLeft ? `${canvas} ${RAIL} minmax(0, 1fr)` : `minmax(0, 1fr) ${RAIL} ${canvas}` }}
    >
      {canvasOnLeft ? (
        <>
          <CanvasSide frame={frame} documentId={session.id} />
          {rail}
          {document}
        </>
      ) : (
        <>
          {document}
          {rail}
          <CanvasSide frame={frame} documentId={session.id} />
        </>
      )}
    </main>
  );
}

export function Frame({ frame }: { frame: FrameStore }) {
  useStore(frame);
  const { session } = useStore(frame.controller);
  const { website } = useStore(frame.surface);
  const notices = useStore(frame.notices);
  useStore(frame.panels);
  useStore(frame.modes);
  // The top bar shows the publishing controller's busy state.
  usePublishing(frame.parts.publishing);
  useEffect(() => frame.start(window), [frame]);
  const progress = frame.progress;
  const revealed = frame.topBarRevealed;

  return (
    <div class="frame">
      <div class="frame-content" inert={progress !== null}>
        <TopBar frame={frame} revealed={revealed} />
        {(session || website || notices.website) && (
          <div class="frame-alerts">
            {/* The website workspace shows the page's alerts and its notice below its own
                toolbar; the document's wait until the document is shown again. */}
            {(session || website) && <DocumentAlerts controller={frame.controller} sessionAlerts={!website} />}
            {notices.website && !website && <NoticeAlert text={WEBSITE_NOTICE} onDismiss={() => frame.notices.dismissWebsite()} />}
          </div>
        )}
        {website ? (
          frame.parts.website instanceof WorkspaceHost && <Workspace frame={frame} host={frame.parts.website} />
        ) : session ? (
          <Surface frame={frame} session={session} />
        ) : (
          <FirstLaunch frame={frame} />
        )}
        {FRAME_PANELS.map(({ id }) => {
          const View = PANEL_VIEWS[id];
          return frame.panels.isOpen(id) && <View key={id} frame={frame} />;
        })}
      </div>
      {progress !== null && <Progress label={progress} class="frame-progress" />}
    </div>
  );
}
