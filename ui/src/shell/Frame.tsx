// The application frame: the top bar, the alerts, the editor surface of the current mode
// (or the first-launch screen), the dialogs and panels, and the progress while the frame
// is busy.
import type { FunctionComponent } from 'preact';
import { useEffect } from 'preact/hooks';
import { DocumentAlerts, NoticeAlert, SaveIndicator, StatusFooter, type DocumentSession } from '../document';
import { Editor } from '../editor';
import { useFollow, useStore } from '../lib/useStore';
import { FirstLaunch } from './FirstLaunch';
import type { FrameStore } from './FrameStore';
import { OpenChoice } from './OpenChoice';
import { Palette } from './PaletteView';
import type { PanelId } from '../frame/panels';
import { Progress } from '../lib/Progress';
import { TopBar } from './TopBar';
import './frame.css';

// The view of each of the frame's own panels and dialogs, shown while it is open; the
// features add theirs with their rows.
const FRAME_PANEL_VIEWS: Record<PanelId, FunctionComponent<{ frame: FrameStore }>> = {
  palette: Palette,
  'open-choice': OpenChoice,
};

const RAIL = '44px';
const DEFAULT_CANVAS = 'minmax(280px, calc(50% - 22px))';

function Surface({ frame, session }: { frame: FrameStore; session: DocumentSession }) {
  const { current } = useStore(frame.modes);
  const { focusDim } = useStore(frame.prefs);
  const controller = frame.controller;
  const { review, layout } = frame.parts;
  const augmented = current === 'augmented' && layout !== undefined;
  const document = (
    <section class="frame-document" aria-label="Document">
      <Editor session={session} plugins={frame.editorPlugins} onEditor={frame.attachEditor} class="frame-editor" />
      {review && <review.Banner />}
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
  const { split, Canvas, Rail } = layout;
  const { width, canvasOnLeft } = useStore(split);
  const canvas = width === null ? DEFAULT_CANVAS : `${width}px`;
  const rail = <Rail documentId={session.id} />;
  return (
    <main
      class="frame-surface is-augmented"
      data-document={session.id}
      style={{ gridTemplateColumns: canvasOnLeft ? `${canvas} ${RAIL} minmax(0, 1fr)` : `minmax(0, 1fr) ${RAIL} ${canvas}` }}
    >
      {canvasOnLeft ? (
        <>
          <Canvas documentId={session.id} />
          {rail}
          {document}
        </>
      ) : (
        <>
          {document}
          {rail}
          <Canvas documentId={session.id} />
        </>
      )}
    </main>
  );
}

export function Frame({ frame }: { frame: FrameStore }) {
  useStore(frame);
  const { session } = useStore(frame.controller);
  useFollow(frame.parts.instead);
  const { note } = useStore(frame.notices);
  useStore(frame.panels);
  useStore(frame.modes);
  // Work that keeps the top bar revealed.
  useFollow(frame.topBarWork);
  useEffect(() => frame.start(window), [frame]);
  const instead = frame.shownInstead;
  const shownInstead = instead !== null;
  const Instead = frame.insteadView;
  const progress = frame.progress;
  const revealed = frame.topBarRevealed;

  return (
    <div class="frame">
      <div class="frame-content" inert={progress !== null}>
        <TopBar frame={frame} revealed={revealed} />
        {(session || shownInstead || note) && (
          <div class="frame-alerts">
            {/* A screen shown in place of the document shows its alerts and the note below
                its own toolbar; the document's wait until the document is shown again. */}
            {(session || shownInstead) && <DocumentAlerts controller={frame.controller} sessionAlerts={!shownInstead} />}
            {note && !shownInstead && <NoticeAlert text={note} onDismiss={() => frame.notices.dismissNote()} />}
          </div>
        )}
        {shownInstead ? (
          Instead && <Instead frame={frame} />
        ) : session ? (
          <Surface frame={frame} session={session} />
        ) : (
          <FirstLaunch frame={frame} />
        )}
        {frame.panels.ids.map((id) => {
          const View = FRAME_PANEL_VIEWS[id] ?? frame.panelView(id);
          return View && frame.panels.isOpen(id) && <View key={id} frame={frame} />;
        })}
      </div>
      {progress !== null && <Progress label={progress} class="frame-progress" />}
    </div>
  );
}
