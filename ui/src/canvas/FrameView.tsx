// A frame opened large: its header, the conversation with the agent, the live progress of
// a running request, the frame's content read-only, and at the bottom the reference tray
// holding the reply field, the frame's model picker and the send or stop button.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ReadAsset } from '../editor';
import { useStore } from '../lib/useStore';
import type { ProviderStore } from '../settings/ProviderStore';
import { Progress } from '../lib/Progress';
import type { CanvasStore } from './CanvasStore';
import { FRAME_NOT_REFRESHED, useFirstRead } from './FrameCard';
import { ActivityStream, ChatView, exceedsRecovery, lastActivity, RECOVERY_LIMIT_NOTE } from './FrameChat';
import { DeleteControl, TitleControl } from './FrameControls';
import { FramePreview } from './FramePreview';
import { ModelPicker } from './ModelPicker';
import { PromptField } from './PromptBar';
import type { Frame } from './records';
import { ReferenceTray } from './ReferenceTray';
import { Icon } from '../lib/icons';

export interface FrameViewProps {
  store: CanvasStore;
  frame: Frame;
  models: ProviderStore;
  // A request for this frame is being prepared elsewhere (the prompt bar).
  preparing?: boolean;
  render: ((frame: Frame) => ComponentChildren) | null;
  previewTransform?: (frame: Frame, text: string) => string;
  readAsset?: ReadAsset;
}

export function FrameView({ store, frame, models, preparing = false, render, previewTransform, readAsset }: FrameViewProps) {
  const state = useStore(store);
  // What the frame's requests draw on decides whether one can be sent.
  useStore(store.references);
  const session = store.sessionFor(frame.id);
  const { busy, transcript, activity } = useStore(session);
  const read = useFirstRead(store, frame.id, true);
  const [sending, setSending] = useState(false);
  const minimize = useRef<HTMLButtonElement>(null);
  const running = state.runningIds.includes(frame.id);
  const unreadable = state.unreadable.includes(frame.id);
  const conversationError = state.conversationErrors[frame.id];
  const problem = store.contextProblem(frame.id);
  const contextError = problem === null ? state.contextErrors[frame.id] : undefined;
  const removingMaterial = state.materialRemoving[frame.id];
  const raw = state.texts[frame.id] ?? frame.seedText;

  useLayoutEffect(() => minimize.current?.focus({ preventScroll: true }), [frame.id]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      event.preventDefault();
      store.minimize();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  const chat = (
    <ChatView
      chat={frame.chat}
      busy={running}
      removing={removingMaterial}
      onRemoveMaterial={(index) => void store.removePendingMaterial(frame.id, index)}
      follow={transcript}
    />
  );

  return (
    <section class="canvas-maximized" aria-label={`Frame ${frame.n}, maximized`}>
      <header class="canvas-card-head">
        {running ? (
          <Progress label="The agent is working in this frame" compact />
        ) : sending || preparing ? (
          <Progress label="Updating frame…" compact />
        ) : (
          read === 'loading' && <Progress label="Loading frame…" compact />
        )}
        <TitleControl store={store} frame={frame} />
        <button
          ref={minimize}
          type="button"
          class="icon-button"
          aria-label={`Minimize frame ${frame.n}`}
          title={`Minimize frame ${frame.n}`}
          onClick={() => store.minimize()}
        >
          <Icon name="collapse" />
        </button>
        <DeleteControl store={store} frame={frame} />
      </header>
      <div class="frame-view-body">
        {read === 'failed' && (
          <p class="frame-control-error" role="alert">
            {FRAME_NOT_REFRESHED}
          </p>
        )}
        {conversationError && (
          <p class="frame-control-error" role="alert">
            {conversationError}{' '}
            <button type="button" class="text-button" onClick={() => void store.retryConversation(frame.id)}>
              {unreadable ? 'Retry loading conversation' : 'Retry saving'}
            </button>
          </p>
        )}
        {exceedsRecovery(frame.chat) && <p class="frame-note">{RECOVERY_LIMIT_NOTE}</p>}
        {render ? (
          <details class="frame-conversation-fold">
            <summary>
              {`Conversation ${frame.chat.length}`}
              {running && (
                <span class="frame-conversation-activity">
                  {activity.length > 0 ? `${lastActivity(activity)}…` : lastActivity(activity)}
                </span>
              )}
            </summary>
            {chat}
          </details>
        ) : (
          chat
        )}
        {busy && <ActivityStream transcript={transcript} activity={activity} />}
        {contextError && (
          <p class="frame-control-error" role="alert">
            {contextError}
          </p>
        )}
        <div class="frame-view-content">
          {render ? (
            render(frame)
          ) : (
            <FramePreview
              docId={frame.docId}
              n={frame.n}
              text={previewTransform ? previewTransform(frame, raw) : raw}
              readAsset={readAsset}
            />
          )}
        </div>
      </div>
      <ReferenceTray store={store} context={frame.id} label={`frame ${frame.n}`}>
        <ReplyField
          store={store}
          frame={frame}
          running={running}
          blocked={sending || removingMaterial !== undefined || problem !== null}
          onSending={setSending}
        />
        <ModelPicker
          source={models}
          profileName={frame.profileName}
          model={frame.model}
          disabled={running}
          onChange={(profileName, model) => store.setModel(frame.id, profileName, model)}
        />
        {running && (
          <button type="button" class="secondary-button" aria-label="Stop the agent" title="Stop the agent" onClick={() => session.cancel()}>
            <Icon name="stop" />
          </button>
        )}
      </ReferenceTray>
    </section>
  );
}

interface ReplyFieldProps {
  store: CanvasStore;
  frame: Frame;
  running: boolean;
  // Sending is not possible now for another reason.
  blocked: boolean;
  onSending(sending: boolean): void;
}

function ReplyField({ store, frame, running, blocked, onSending }: ReplyFieldProps) {
  const [text, setText] = useState('');
  const field = useRef<HTMLTextAreaElement>(null);
  const id = frame.id;
  // A new frame opens with its reply field focused.
  useEffect(() => {
    if (frame.chat.length === 0) field.current?.focus({ preventScroll: true });
  }, [id]);

  const send = async () => {
    const asked = text.trim();
    if (asked === '' || running || blocked) return;
    setText('');
    onSending(true);
    let sent = false;
    try {
      sent = await store.sendTo(id, '', asked);
    } catch {
      sent = false;
    } finally {
      onSending(false);
    }
    if (sent) return;
    // Given back unless it was recorded as the writer's turn.
    const last = store.get(id)?.chat.filter((turn) => turn.role === 'user').at(-1);
    if (last?.text !== asked) setText((now) => (now === '' ? asked : now));
  };

  return (
    <form
      class="reply-field"
      onSubmit={(event) => {
        event.preventDefault();
        void send();
      }}
    >
      <PromptField
        field={field}
        label="Reply in this frame"
        placeholder="Reply in this frame…"
        value={text}
        disabled={running}
        onInput={setText}
        onSend={() => void send()}
      />
      {!running && (
        <button
          type="submit"
          class="primary-button prompt-send"
          aria-label="Send to this frame"
          title="Send to this frame"
          disabled={blocked || text.trim() === ''}
        >
          <Icon name="arrowUp" />
        </button>
      )}
    </form>
  );
}
