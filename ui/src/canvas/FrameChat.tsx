// A frame's conversation as the maximised view shows it, and the live progress of the
// request running in it. Turns, receipts and progress items are text nodes only.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { StreamEvent } from '../backend/types';
import { Progress } from '../lib/Progress';
import { activityItems, activityLabel } from './activity';
import type { ChatTurn, CompanyContext, SourceReceiptEntry } from './records';
import { Icon } from '../lib/icons';

export const RECOVERY_LIMIT_NOTE =
  'Your full conversation is saved. If the provider needs to rebuild its session, only the most recent 200,000 characters are supplied as recovery context.';
const FOLLOW_SLACK = 24;

// The chat is longer than the recovery context a rebuilt session gets.
export const exceedsRecovery = (chat: readonly ChatTurn[]): boolean =>
  chat.reduce((sum, turn) => sum + turn.text.length + 12, 64) > 200_000;

// The words of the last progress entry, or the default.
export const lastActivity = (activity: readonly string[]): string =>
  activity.at(-1)?.replaceAll('_', ' ') ?? 'Agent working…';

function CompanyContextSection({ context }: { context: CompanyContext }) {
  const kind = context.workflow_id ? 'Company article workflow' : 'Company knowledge';
  const heading = context.instruction_version ? `${kind} · ${context.instruction_version}` : kind;
  return (
    <details class="chat-receipt">
      <summary>Company context for this request</summary>
      <p class="chat-receipt-heading">{heading}</p>
      <ul>
        {context.sources.map((source, index) => (
          <li key={index}>
            <span>{`${source.source_id} · ${source.scope}`}</span>
            <span class="chat-receipt-version">{`Version: ${source.version}`}</span>
          </li>
        ))}
      </ul>
      <p class="chat-receipt-note">{`Provider policy: ${context.provider_policy_revision}. This records available context; check the answer’s citations for sources used.`}</p>
    </details>
  );
}

function SourcesSection({ sources }: { sources: readonly SourceReceiptEntry[] }) {
  return (
    <details class="chat-receipt">
      <summary>{`${sources.length} sources prepared for this request`}</summary>
      <ul>
        {sources.map((source, index) => (
          <li key={index} title={`Source: ${source.id}\nVersion: ${source.version}`}>
            <span>{source.name}</span>
            <span>{` · ${source.scope}`}</span>
            <span class="chat-receipt-version">{source.completeness}</span>
          </li>
        ))}
      </ul>
      <p class="chat-receipt-note">Text excerpts are supplied. The agent can read more through source tools.</p>
    </details>
  );
}

export interface ChatViewProps {
  chat: readonly ChatTurn[];
  busy: boolean;
  // The index of the material turn being removed, if any.
  removing: number | undefined;
  onRemoveMaterial(index: number): void;
  // Changes whenever the list should scroll to its end again.
  follow: unknown;
}

export function ChatView({ chat, busy, removing, onRemoveMaterial, follow }: ChatViewProps) {
  const list = useRef<HTMLOListElement>(null);
  useLayoutEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [chat, follow]);
  return (
    <ol ref={list} class="frame-chat" aria-label="Conversation">
      {chat.map((turn, index) => (
        <li key={index} class={turn.role === 'user' ? 'chat-turn is-user' : 'chat-turn is-agent'}>
          <p class="chat-text">{turn.text}</p>
          {turn.pendingContext && (
            <button type="button" class="text-button" disabled={busy || removing !== undefined} onClick={() => onRemoveMaterial(index)}>
              {removing === index ? 'Removing material…' : 'Remove material'}
            </button>
          )}
          {turn.role === 'agent' && turn.companyContext && <CompanyContextSection context={turn.companyContext} />}
          {turn.role === 'user' && turn.sources && turn.sources.length > 0 && <SourcesSection sources={turn.sources} />}
        </li>
      ))}
    </ol>
  );
}

// The live progress of a request; shown only while the request runs, so each request
// starts with the list open and following.
export function ActivityStream({ transcript, activity }: { transcript: readonly StreamEvent[]; activity: readonly string[] }) {
  const [open, setOpen] = useState(true);
  const list = useRef<HTMLOListElement>(null);
  const following = useRef(true);
  const items = activityItems(transcript);
  useLayoutEffect(() => {
    const element = list.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [transcript, open]);
  return (
    <section class="activity-stream" aria-label="Agent activity">
      <header class="activity-head">
        <Progress label="Agent working…" compact />
        <span class="activity-last">{lastActivity(activity)}</span>
        <button type="button" class="text-button" aria-expanded={open} onClick={() => setOpen(!open)}>
          <Icon name={open ? 'chevronDown' : 'chevronRight'} />
          {open ? 'Minimize' : 'Expand'}
        </button>
      </header>
      {open && (
        <ol
          ref={list}
          class="activity-list"
          aria-label="Live agent progress"
          aria-live="polite"
          onScroll={(event) => {
            const element = event.currentTarget;
            following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_SLACK;
          }}
        >
          {items.length === 0 ? (
            <li class="activity-item is-waiting">Waiting for the agent’s first update…</li>
          ) : (
            items.map((item, index) => (
              <li key={index} class={`activity-item is-${item.kind}${item.done ? ' is-done' : ''}`}>
                {activityLabel(item)}
              </li>
            ))
          )}
        </ol>
      )}
    </section>
  );
}
