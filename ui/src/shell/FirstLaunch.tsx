// Shown while no document is active: a ghost title, what to do next, and the keys.
import { DocumentAlerts } from '../document';
import { platformText } from '../lib/platformWords';
import { useStore } from '../lib/useStore';
import { FIRST_VAULT, type FrameStore } from './FrameStore';

const KEY_HINTS: readonly [string, string][] = [
  ['⌘K', 'Commands'],
  ['⌘1', 'Write'],
  ['⌘2', 'Augmented'],
];

export function FirstLaunch({ frame }: { frame: FrameStore }) {
  const { path } = useStore(frame.controller.vault);
  return (
    <section class="first-launch" aria-label="Start">
      <h1 class="ghost-title">
        Untitled
        <span class="ghost-caret" aria-hidden="true" />
      </h1>
      {path === null ? (
        <>
          <p class="first-hint">Everything you write stays in one folder on this machine.</p>
          <button type="button" class="primary-button" onClick={() => void frame.controller.openVault(FIRST_VAULT)}>
            Create your vault in {FIRST_VAULT}
          </button>
        </>
      ) : (
        <p class="first-hint">{platformText('Nothing here yet. Press ⌘K to start your first document.')}</p>
      )}
      <DocumentAlerts controller={frame.controller} />
      <dl class="key-hints">
        {KEY_HINTS.map(([keys, label]) => (
          <div key={keys} class="key-hint">
            <dt>
              <kbd>{platformText(keys)}</kbd>
            </dt>
            <dd>{label}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
