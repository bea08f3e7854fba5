import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ActivityStream, ChatView, exceedsRecovery } from './FrameChat';
import type { ChatTurn } from './records';

let root: HTMLElement;

beforeEach(() => {
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const texts = (selector: string) => [...root.querySelectorAll(selector)].map((element) => element.textContent);

describe('the frame chat', () => {
  it('shows material, source and company receipts as text', () => {
    const chat: ChatTurn[] = [
      { role: 'user', text: '> <b>quoted</b>', at: 0, pendingContext: true },
      {
        role: 'user',
        text: 'Use the notes',
        at: 0,
        sources: [{ id: '.quillo/refs/a/frame-1/x.txt', name: 'notes.txt', version: 'abc', completeness: 'No readable text', scope: 'frame' }],
      },
      {
        role: 'agent',
        text: 'Done.',
        at: 0,
        companyContext: {
          provider_policy_revision: 'rev-7',
          workflow_id: 'wf',
          instruction_version: 'v2',
          sources: [{ source_id: 'brand', version: '3', scope: 'company' }],
        },
      },
    ];
    const onRemove = vi.fn();
    act(() => render(<ChatView chat={chat} busy={false} removing={undefined} onRemoveMaterial={onRemove} follow={null} />, root));
    expect(texts('.chat-text')).toEqual(['> <b>quoted</b>', 'Use the notes', 'Done.']);
    expect(root.querySelector('b')).toBeNull();
    act(() => root.querySelector<HTMLButtonElement>('.chat-turn button')!.click());
    expect(onRemove).toHaveBeenCalledWith(0);
    expect(texts('summary')).toEqual(['1 sources prepared for this request', 'Company context for this request']);
    expect(root.querySelector('.chat-turn.is-user li')!.getAttribute('title')).toBe('Source: .quillo/refs/a/frame-1/x.txt\nVersion: abc');
    expect(texts('.chat-receipt-heading')).toEqual(['Company article workflow · v2']);
    expect(texts('.chat-receipt-note')[1]).toBe(
      'Provider policy: rev-7. This records available context; check the answer’s citations for sources used.',
    );

    act(() => render(<ChatView chat={chat} busy={false} removing={0} onRemoveMaterial={onRemove} follow={null} />, root));
    expect(root.querySelector<HTMLButtonElement>('.chat-turn button')!.textContent).toBe('Removing material…');
  });

  it('notes when the chat is longer than the recovery context', () => {
    const turn = (length: number): ChatTurn => ({ role: 'user', text: 'x'.repeat(length), at: 0 });
    // Each turn counts 12 more, the whole 64 more.
    expect(exceedsRecovery([turn(199_924)])).toBe(false);
    expect(exceedsRecovery([turn(199_925)])).toBe(true);
  });

  it('lists progress items with tools in words', () => {
    act(() =>
      render(
        <ActivityStream
          transcript={[
            { session_id: 's', kind: 'tool_start', data: 'read_reference' },
            { session_id: 's', kind: 'text_delta', data: 'Hal' },
          ]}
          activity={['read_reference']}
        />,
        root,
      ),
    );
    expect(texts('.activity-item')).toEqual(['Using read reference', 'Hal']);
    expect(root.querySelector('.activity-last')!.textContent).toBe('read reference');
    act(() => render(<ActivityStream transcript={[]} activity={[]} />, root));
    expect(texts('.activity-item')).toEqual(['Waiting for the agent’s first update…']);
  });
});
