import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTask } from '../../editor/inertHtml';
import { editTarget, newPageRecord } from '../model';
import { DesignView } from './DesignView';
import { candidateBlocks, type BlockLayout } from './frame/blocks';
import { checkFrameMessage, NOT_LOADED, READY_TIMEOUT_MS } from './host';

const IDENTITY = { token: 'a'.repeat(32), page: 'page-1', revision: 3 };

describe('messages from the frame', () => {
  it('takes only the identity, kinds and key counts of the protocol', () => {
    const stamp = { ...IDENTITY };
    const cases: [string, Record<string, unknown>, boolean][] = [
      ['ready with its note', { ...stamp, kind: 'ready', incomplete: true }, true],
      ['ready without it', { ...stamp, kind: 'ready' }, true],
      ['checkpoint', { ...stamp, kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-0', text: 'Hi' }, true],
      ['checkpoint with one extra key', { ...stamp, kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-0', text: 'Hi', x: 1 }, false],
      ['checkpoint with a key missing', { ...stamp, kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-0' }, false],
      ['checkpoint with a foreign request', { ...stamp, kind: 'checkpoint', request: 'flush-1', target: 'wt-0', text: 'Hi' }, false],
      ['edit', { ...stamp, kind: 'edit', target: 'wt-0', text: 'Hi' }, true],
      ['edit with a number for text', { ...stamp, kind: 'edit', target: 'wt-0', text: 5 }, false],
      ['typing', { ...stamp, kind: 'typing', target: 'wt-0', text: 'Hi' }, true],
      ['typing without its text', { ...stamp, kind: 'typing', target: 'wt-0' }, false],
      ['dirty', { ...stamp, kind: 'dirty', dirty: false }, true],
      ['dirty as text', { ...stamp, kind: 'dirty', dirty: 'no' }, false],
      ['disabled taken', { ...stamp, kind: 'disabled', disabled: false }, true],
      ['disabled as text', { ...stamp, kind: 'disabled', disabled: 'no' }, false],
      ['flushed', { ...stamp, kind: 'flushed', request: 'flush-2' }, true],
      ['save', { ...stamp, kind: 'save' }, true],
      ['save with a field', { ...stamp, kind: 'save', request: 'x' }, false],
      ['scroll', { ...stamp, kind: 'scroll', x: 0, y: 120 }, true],
      ['scroll to infinity', { ...stamp, kind: 'scroll', x: 0, y: Infinity }, false],
      ['section', { ...stamp, kind: 'section', target: 'ws-0' }, true],
      ['an unknown kind', { ...stamp, kind: 'eval' }, false],
      ['a message of the host', { ...stamp, kind: 'checkpointed', request: 'checkpoint-1', accepted: true, nextRevision: 4 }, false],
      ['another token', { ...stamp, token: 'b'.repeat(32), kind: 'save' }, false],
      ['another page', { ...stamp, page: 'page-2', kind: 'save' }, false],
      ['an older revision', { ...stamp, revision: 2, kind: 'save' }, false],
      ['a revision as text', { ...stamp, revision: '3', kind: 'save' }, false],
    ];
    for (const [name, data, accepted] of cases) {
      expect(checkFrameMessage(data, IDENTITY) !== null, name).toBe(accepted);
    }
    expect(checkFrameMessage(null, IDENTITY)).toBeNull();
    expect(checkFrameMessage([IDENTITY], IDENTITY)).toBeNull();
  });
});

// Lets the preview build (in slices, between the page's tasks) until the frame holds its document.
async function built(root: HTMLElement): Promise<HTMLIFrameElement> {
  const frame = () => root.querySelector('iframe');
  for (let round = 0; round < 500 && !frame()?.srcdoc; round++) await act(() => nextTask());
  return frame()!;
}

describe('design view', () => {
  let root: HTMLElement;

  beforeEach(() => {
    vi.useFakeTimers();
    root = document.body.appendChild(document.createElement('div'));
  });

  afterEach(() => {
    render(null, root);
    root.remove();
    vi.useRealTimers();
  });

  it('offers to load again when the frame is not ready within 6 s, with a new identity', async () => {
    const page = await newPageRecord({ url: 'https://site.example/', html: '<h1>Hello</h1>', fetched_at: 0 }, 'page-1');
    const loading: boolean[] = [];
    act(() => render(<DesignView page={page} onLoading={(value) => loading.push(value)} />, root));
    expect(root.textContent).toContain('Loading page preview…');
    await built(root);
    const frame = () => root.querySelector('iframe')!;
    const token = () => /nonce="([0-9a-f]{32})"/.exec(frame().srcdoc)![1];
    expect(frame().getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame().getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame().title).toBe('Editable website design');
    expect(root.textContent).toContain('Loading page preview…');
    const first = token();

    await act(async () => {
      await vi.advanceTimersByTimeAsync(READY_TIMEOUT_MS - 1);
    });
    expect(root.textContent).not.toContain(NOT_LOADED);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(root.textContent).toContain(NOT_LOADED);
    expect(loading).toEqual([true, false]);

    const retry = Array.from(root.querySelectorAll('button')).find((button) => button.textContent === 'Try again')!;
    act(() => retry.click());
    expect(root.textContent).not.toContain(NOT_LOADED);
    expect(root.textContent).toContain('Loading page preview…');
    await vi.waitUntil(() => token() !== first);
  });

  it('lets input reach the frame only once its document has taken each "not disabled"', async () => {
    const page = await newPageRecord({ url: 'https://site.example/', html: '<h1>Hello</h1>', fetched_at: 0 }, 'page-1');
    const view = (disabled: boolean) => <DesignView page={page} disabled={disabled} />;
    act(() => render(view(false), root));
    const frame = await built(root);
    const token = /nonce="([0-9a-f]{32})"/.exec(frame.srcdoc)![1]!;
    const sent: Record<string, unknown>[] = [];
    vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((message: unknown) => void sent.push(message as Record<string, unknown>));
    const stamp = { token, page: 'page-1', revision: page.draft_revision };
    const fromFrame = (data: Record<string, unknown>) =>
      act(() => {
        window.dispatchEvent(new MessageEvent('message', { data: { ...stamp, ...data }, source: frame.contentWindow }));
      });
    const disabledSent = () => sent.filter((message) => message.kind === 'setDisabled').map((message) => message.disabled);

    fromFrame({ kind: 'ready', incomplete: false });
    expect(disabledSent()).toEqual([false]);
    // Keys typed now would meet the document's old state: it stays inert.
    expect(frame.hasAttribute('inert')).toBe(true);
    fromFrame({ kind: 'disabled', disabled: false });
    expect(frame.hasAttribute('inert')).toBe(false);

    // A busy spell and its end: inert until the document has taken the last of them.
    act(() => render(view(true), root));
    act(() => render(view(false), root));
    expect(disabledSent()).toEqual([false, true, false]);
    fromFrame({ kind: 'disabled', disabled: true });
    expect(frame.hasAttribute('inert')).toBe(true);
    fromFrame({ kind: 'disabled', disabled: false });
    expect(frame.hasAttribute('inert')).toBe(false);
  });

  it('builds the preview between the page\'s tasks, stopping a build whose page changed or whose view closed', async () => {
    const page = await newPageRecord({ url: 'https://site.example/', html: '<h1>Hello</h1><p>Old text</p>', fetched_at: 0 }, 'page-1');
    const edited = editTarget(page, page.targets[1]!.id, 'New text');
    // Every step of a build takes a slice of its own.
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 100));
    const errors: string[] = [];
    const loading: boolean[] = [];
    const view = (shown: typeof page) => (
      <DesignView page={shown} onError={(text) => errors.push(text)} onLoading={(value) => loading.push(value)} />
    );
    act(() => render(view(page), root));
    await act(() => nextTask());
    const frame = root.querySelector('iframe')!;
    expect(frame.srcdoc).toBe('');
    expect(frame.hasAttribute('inert')).toBe(true);
    expect(root.textContent).toContain('Loading page preview…');

    // The draft changes mid-build: only the new draft's document is loaded.
    const loads: string[] = [];
    const srcdoc = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'srcdoc')!;
    vi.spyOn(frame, 'srcdoc', 'set').mockImplementation(function (this: HTMLIFrameElement, html: string) {
      loads.push(html);
      srcdoc.set!.call(this, html);
    });
    act(() => render(view(edited), root));
    await built(root);
    expect(loads).toHaveLength(1);
    expect(loads[0]).toContain('New text');
    expect(loads[0]).not.toContain('Old text');
    expect(loads[0]).toContain(`"revision":${edited.draft_revision}`);

    // Closed mid-build: no step runs after, nothing is reported.
    const other = { ...edited, id: 'page-2' };
    act(() => render(view(other), root));
    await act(() => nextTask());
    act(() => render(null, root));
    // The slice waiting to run finds the build stopped.
    await act(() => nextTask());
    const steps = clock.mock.calls.length;
    for (let round = 0; round < 20; round++) await act(() => nextTask());
    expect(clock.mock.calls.length).toBe(steps);
    expect(errors).toEqual([]);
    expect(loading.at(-1)).toBe(false);
  });

  it('applies a checkpoint of the page shown now, after another page was shown first', async () => {
    const first = await newPageRecord({ url: 'https://site.example/', html: '<h1>Hello</h1>', fetched_at: 0 }, 'page-1');
    const second = await newPageRecord(
      { url: 'https://site.example/b', html: '<nav><p>Menu</p></nav><section><h2>Fresh bread</h2><p>Daily.</p></section>', fetched_at: 0 },
      'page-2',
    );
    const edits: [string, string][] = [];
    const view = (page: typeof first) => (
      <DesignView
        page={page}
        onEdit={(target, text) => {
          edits.push([target, text]);
          return page.draft_revision + 1;
        }}
      />
    );
    act(() => render(view(first), root));
    await built(root);
    act(() => render(view(second), root));
    const frame = await built(root);
    const token = /nonce="([0-9a-f]{32})"/.exec(frame.srcdoc)![1]!;
    const answers: unknown[] = [];
    vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((message: unknown) => void answers.push(message));
    const stamp = { token, page: 'page-2', revision: second.draft_revision };
    const fromFrame = (data: Record<string, unknown>) =>
      act(() => {
        window.dispatchEvent(new MessageEvent('message', { data: { ...stamp, ...data }, source: frame.contentWindow }));
      });

    fromFrame({ kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-1-0', text: 'Fresh rolls' });
    expect(edits).toEqual([['wt-1-0', 'Fresh rolls']]);
    expect(answers).toContainEqual({ ...stamp, kind: 'checkpointed', request: 'checkpoint-1', accepted: true, nextRevision: 1 });

    // A target the page does not have is refused, never left unanswered.
    fromFrame({ revision: 1, kind: 'checkpoint', request: 'checkpoint-2', target: 'wt-0', text: 'Hi' });
    expect(edits).toHaveLength(1);
    expect(answers).toContainEqual({ ...stamp, revision: 1, kind: 'checkpointed', request: 'checkpoint-2', accepted: false, nextRevision: 1 });
  });
});

describe('blocks left unrendered off screen', () => {
  interface Box {
    name: string;
    display?: string;
    position?: string;
    float?: string;
    height: number;
    children?: Box[];
  }
  const layout: BlockLayout<Box> = {
    children: (box) => box.children ?? [],
    display: (box) => box.display ?? 'block',
    position: (box) => box.position ?? 'static',
    float: (box) => box.float ?? 'none',
    height: (box) => box.height,
  };
  const SCREEN = 1000;
  const blocks = (...names: string[]) => names.map((name) => ({ name, height: 600 }));
  const pick = (body: Box) => candidateBlocks(body, SCREEN, layout).map((box) => box.name);

  it('takes the blocks in the flow of the body, a tall one taken apart', () => {
    const cases: [string, Box, string[]][] = [
      ['the body’s blocks', { name: 'body', height: 1800, children: blocks('a', 'b', 'c') }, ['a', 'b', 'c']],
      [
        'not what leaves the flow, sizes itself from its content or has no height',
        {
          name: 'body',
          height: 4000,
          children: [
            { name: 'fixed', position: 'fixed', height: 80 },
            { name: 'absolute', position: 'absolute', height: 80 },
            { name: 'floated', float: 'left', height: 300 },
            { name: 'flex', display: 'flex', height: 300 },
            { name: 'grid', display: 'grid', height: 300 },
            { name: 'table', display: 'table', height: 300 },
            { name: 'item', display: 'list-item', height: 300 },
            { name: 'inline', display: 'inline', height: 20 },
            { name: 'empty', height: 0 },
            { name: 'relative', position: 'relative', height: 300 },
            { name: 'sticky', position: 'sticky', height: 300 },
            { name: 'root', display: 'flow-root', height: 300 },
          ],
        },
        ['relative', 'root'],
      ],
      [
        'a wrapper taller than two screens taken apart, to any depth',
        {
          name: 'body',
          height: 9000,
          children: [
            { name: 'header', height: 200 },
            {
              name: 'main',
              height: 8000,
              children: [...blocks('m1', 'm2'), { name: 'inner', height: 5000, children: blocks('i1', 'i2') }],
            },
          ],
        },
        ['header', 'm1', 'm2', 'i1', 'i2'],
      ],
      [
        'a tall block without blocks of its own taken whole',
        { name: 'body', height: 6000, children: [{ name: 'article', height: 5000, children: [{ name: 'grid', display: 'grid', height: 5000 }] }] },
        ['article'],
      ],
      ['nothing under a body that lays its children out as flex', { name: 'body', display: 'flex', height: 3000, children: blocks('a', 'b') }, []],
    ];
    for (const [what, body, expected] of cases) expect(pick(body), what).toEqual(expected);
  });
});
