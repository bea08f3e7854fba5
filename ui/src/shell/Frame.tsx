// The application frame: the top bar, the alerts, the editor surface of the current mode
// (or the first-launch screen), the dialogs and panels, and the progress while the frame
// is busy.
import { useEffect } from 'preact/hooks';
import { DocumentAlerts, NoticeAlert, ProposalBanner, SaveIndicator, StatusFooter, type DocumentSession } from '../document';
import { Editor } from '../editor';
import { useStore } from '../lib/useStore';
import { FirstLaunch } from './FirstLaunch';
import { WEBSITE_NOTICE, type FrameStore } from './FrameStore';
import { OpenChoice } from './OpenChoice';
import { Palette } from './Palette';
import { BlogImportDialog, CanvasSide, ContextPanel, PublishingPanel, SettingsDrawer, WebsiteWorkspace } from './Placeholders';
import { Progress } from './Progress';
import { TopBar } from './TopBar';
import './frame.css';

const RAIL = '44px';
const DEFAULT_CANVAS = 'minmax(280px, calc(50% - 22px))';

function Surface({ frame, session }: { frame: FrameStore; session: DocumentSession }) {
  const { current } = useStore(frame.modes);
  const { focusDim } = useStore(frame.prefs);
  const controller = frame.controller;
  const augmented = current === 'augmented';
  const document = (
    <section class="frame-document" aria-label="Document">
      <Editor session={session} plugins={frame.editorPlugins} onEditor={controller.attachEditor} class="frame-editor" />
      <ProposalBanner store={frame.review} />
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
  const { width, canvasOnLeft } = frame.split;
  const canvas = width === null ? DEFAULT_CANVAS : `${width}px`;
  const rail = <div class="frame-rail" />;
  return (
    <main
      class="frame-surface is-augmented"
      data-document={session.id}
      style={{ gridTemplateColumns: canvasOnLeft ? `${canvas} ${RAIL} minmax(0, 1fr)` : `minmax(0, 1fr) ${RAIL} ${canvas}` }}
    >
      {canvasOnLeft ? (
        <>
          <CanvasSide frame={frame} />
          {rail}
          {document}
        </>
      ) : (
        <>
          {document}
          {rail}
          <CanvasSide frame={frame} />
        </>
      )}
    </main>
  );
}

export function Frame({ frame }: { frame: FrameStore }) {
  const state = useStore(frame);
  const { session } = useStore(frame.controller);
  useStore(frame.modes);
  useEffect(() => frame.start(window), [frame]);
  const progress = frame.progress;
  const revealed = frame.topBarRevealed;

  return (
    <div class="frame">
      <div class="frame-content" inert={progress !== null}>
        <TopBar frame={frame} revealed={revealed} />
        {(session || state.websiteShown || state.websiteNotice) && (
          <div class="frame-alerts">
            {(session || state.websiteShown) && <DocumentAlerts controller={frame.controller} />}
            {state.websiteNotice && <NoticeAlert text={WEBSITE_NOTICE} onDismiss={() => frame.dismissWebsiteNotice()} />}
          </div>
        )}
        {state.websiteShown ? (
          <WebsiteWorkspace />
        ) : session ? (
          <Surface frame={frame} session={session} />
        ) : (
          <FirstLaunch frame={frame} />
        )}
        {state.dialog === 'palette' && <Palette frame={frame} />}
        {state.dialog === 'open-choice' && <OpenChoice frame={frame} />}
        {state.dialog === 'blog-import' && <BlogImportDialog frame={frame} />}
        {state.settingsOpen && <SettingsDrawer frame={frame} />}
        {state.contextOpen && <ContextPanel frame={frame} />}
        {state.publishingOpen && <PublishingPanel frame={frame} />}
      </div>
      {progress !== null && <Progress label={progress} class="frame-progress" />}
    </div>
  );
}
