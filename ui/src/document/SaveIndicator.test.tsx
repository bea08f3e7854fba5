import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocumentSession } from './DocumentSession';
import { SaveIndicator } from './SaveIndicator';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';

let t: ScriptedBackend;
let root: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

// Moves the clock on (and lets what it starts settle) inside act().
const advance = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
};

const indicator = () => root.querySelector('[role="status"]')!;
const shown = () => [indicator().getAttribute('aria-label'), indicator().textContent];

describe('SaveIndicator', () => {
  it('follows the session: unsaved, saving, "Saved" for 2 s, and the error with "Try again"', async () => {
    const session = new DocumentSession('welcome.md', t.backend);
    await session.load();
    const retry = vi.fn();
    act(() => render(<SaveIndicator session={session} onRetry={retry} />, root));
    expect(shown()).toEqual(['All changes saved', '']);

    act(() => session.edit('# Welcome\n\nMore\n'));
    expect(shown()).toEqual(['Unsaved changes', '']);

    const release = t.hold('writeDoc');
    const saving = session.saveNow();
    await act(() => advance(0));
    expect(shown()).toEqual(['Saving…', 'Saving…']);
    release();
    await act(async () => {
      await saving;
    });
    expect(shown()).toEqual(['All changes saved', 'Saved']);
    await act(() => advance(1750));
    expect(indicator().textContent).toBe('Saved');
    await act(() => advance(250));
    expect(indicator().textContent).toBe('');

    t.failing.writeDoc = 'Disk quota exceeded';
    act(() => session.edit('# Welcome\n\nMore still\n'));
    await act(() => session.saveNow().catch(() => undefined));
    expect(shown()).toEqual(['Not saved: Disk quota exceeded', 'Not saved — Disk quota exceededTry again']);
    root.querySelector('button')!.click();
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
