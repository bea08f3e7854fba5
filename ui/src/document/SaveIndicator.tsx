// The save indicator under the editor: a saving spinner or a dot toned by the state, the
// word "Saved" for a moment after each save, and the error with "Try again".
import { useEffect, useState } from 'preact/hooks';
import { useStore } from '../lib/useStore';
import type { DocumentSession, SessionState } from './DocumentSession';

export type SaveStatus = 'error' | 'saving' | 'unsaved' | 'saved';

// How long "Saved" stays after a save, and how often that is checked.
export const SAVED_SHOWN_MS = 2000;
const CLOCK_MS = 250;

export function saveStatus(state: SessionState): SaveStatus {
  if (state.saveError !== null) return 'error';
  if (state.saving) return 'saving';
  return state.dirty ? 'unsaved' : 'saved';
}

export function saveLabel(state: SessionState): string {
  switch (saveStatus(state)) {
    case 'error':
      return `Not saved: ${state.saveError}`;
    case 'saving':
      return 'Saving…';
    case 'unsaved':
      return 'Unsaved changes';
    case 'saved':
      return 'All changes saved';
  }
}

// The current time, ticking from a save until "Saved" has been shown long enough.
function useClockSince(since: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (since === null) return;
    setNow(Date.now());
    const clock = setInterval(() => {
      const time = Date.now();
      setNow(time);
      if (time - since >= SAVED_SHOWN_MS) clearInterval(clock);
    }, CLOCK_MS);
    return () => clearInterval(clock);
  }, [since]);
  return now;
}

export function SaveIndicator({ session, onRetry }: { session: DocumentSession; onRetry: () => void }) {
  const state = useStore(session);
  const now = useClockSince(state.savedAt);
  const status = saveStatus(state);
  const label = saveLabel(state);
  if (status === 'error') {
    return (
      <div class="save-indicator is-error" role="status" aria-label={label}>
        <span class="save-dot" aria-hidden="true" />
        <span class="save-text">Not saved — {state.saveError}</span>
        <button type="button" class="save-retry" onClick={onRetry}>
          Try again
        </button>
      </div>
    );
  }
  const justSaved = state.savedAt !== null && now - state.savedAt < SAVED_SHOWN_MS;
  return (
    <div class={`save-indicator is-${status}`} role="status" aria-label={label}>
      <span class={status === 'saving' ? 'save-spinner spinner' : 'save-dot'} aria-hidden="true" />
      {status === 'saving' ? (
        <span class="save-text">Saving…</span>
      ) : (
        justSaved && <span class="save-text">Saved</span>
      )}
    </div>
  );
}
