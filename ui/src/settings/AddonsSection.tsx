// The installed skills and extensions, listed when the section shows, and their folders.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AddonCatalog, AddonItem, ExtensionItem } from '../backend/areas/agents';
import { errorMessage } from '../lib/errors';
import type { ProviderStore } from './ProviderStore';

type Kind = 'skills' | 'extensions';

const FOLDERS: Record<Kind, { open: string; opening: string; help: string; heading: string; none: string }> = {
  skills: {
    heading: 'Skills',
    open: 'Open Skills Folder',
    opening: 'Opening Skills folder…',
    help: 'Drop a Markdown skill file here, or a folder containing SKILL.md. Ask the agent to use it by name. Changes are available on your next request.',
    none: 'No skills installed.',
  },
  extensions: {
    heading: 'Extensions',
    open: 'Open Extensions Folder',
    opening: 'Opening Extensions folder…',
    help: 'Drop an extension package folder containing manifest.json and its JavaScript entry file. Extensions run local code with your account’s access. Only install code you trust.',
    none: 'No extensions installed.',
  },
};

// How often the list is read again while an extension is loading (a load that runs
// long goes on past the prompts, until it loads or is ended as hung).
const LOADING_POLL_MS = 1000;

function loading(item: ExtensionItem): boolean {
  return !!item.load && !item.load.loaded && 'loading' in item.load;
}

// How an extension stands in the extension runner, as its line under the name says it.
function ExtensionStatus({ item }: { item: ExtensionItem }) {
  const load = item.load;
  if (!load) return <p class="settings-note">Not loaded yet</p>;
  if (!load.loaded) {
    if ('loading' in load) return <p class="settings-progress">Loading…</p>;
    return <p class="settings-error-text">{`Not loaded: ${load.error}`}</p>;
  }
  const tools = load.tools.length > 0 ? `tools: ${load.tools.join(', ')}` : 'no tools';
  return <p class="settings-note">{`Loaded · ${tools}`}</p>;
}

export function AddonsSection({ store }: { store: ProviderStore }) {
  const [catalog, setCatalog] = useState<AddonCatalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [opening, setOpening] = useState<Kind | null>(null);
  const generation = useRef(0);
  const live = useRef(true);
  const poll = useRef<ReturnType<typeof setTimeout>>();

  // `quiet`: a reading of the extensions' states, which shows no progress line.
  const refresh = async (quiet = false) => {
    const mine = ++generation.current;
    if (!quiet) {
      setRefreshing(true);
      setError(null);
    }
    try {
      const next = await store.listAddons();
      if (live.current && mine === generation.current) {
        setCatalog(next);
        // While an extension is loading, its state is read again until it settles.
        clearTimeout(poll.current);
        if (next.extensions.some(loading)) poll.current = setTimeout(() => void refresh(true), LOADING_POLL_MS);
      }
    } catch (failure) {
      if (live.current && mine === generation.current) setError(errorMessage(failure));
    } finally {
      if (live.current && mine === generation.current) setRefreshing(false);
    }
  };

  useEffect(() => {
    void refresh();
    return () => {
      live.current = false;
      clearTimeout(poll.current);
    };
  }, []);

  const openFolder = async (kind: Kind) => {
    if (opening) return;
    setOpening(kind);
    setError(null);
    try {
      await store.openAddonsFolder(kind);
    } catch (failure) {
      if (live.current) setError(errorMessage(failure));
    } finally {
      if (live.current) setOpening(null);
    }
  };

  const list = (kind: Kind, items: AddonItem[] | undefined) => {
    const folder = FOLDERS[kind];
    return (
      <div class="settings-addons">
        <div class="settings-card-head">
          <h4>{folder.heading}</h4>
          <button type="button" class="text-button" disabled={opening !== null} onClick={() => void openFolder(kind)}>
            {folder.open}
          </button>
        </div>
        <p class="settings-note">{folder.help}</p>
        {items && items.length > 0 ? (
          <ul class="settings-addon-list">
            {items.map((item) => (
              <li key={item.id}>
                <strong>{item.name}</strong>
                {item.description && <span> {item.description}</span>}
                {kind === 'extensions' && <ExtensionStatus item={item} />}
              </li>
            ))}
          </ul>
        ) : (
          catalog && <p class="settings-note">{folder.none}</p>
        )}
      </div>
    );
  };

  return (
    <section class="settings-group" aria-label="Skills and extensions">
      <div class="settings-card-head">
        <h3>Skills &amp; Extensions</h3>
        <button type="button" class="text-button" disabled={refreshing} onClick={() => void refresh()}>
          Refresh list
        </button>
      </div>
      <p class="settings-note">
        Add writing instructions or your own agent tools. Changes take effect at your next prompt; no restart is needed.
      </p>
      {refreshing && <p class="settings-progress">Refreshing skills and extensions…</p>}
      {opening && <p class="settings-progress">{FOLDERS[opening].opening}</p>}
      {list('skills', catalog?.skills)}
      {list('extensions', catalog?.extensions)}
      {catalog?.errors.map((problem) => (
        <p key={problem.path} class="settings-error-text">{`${problem.path}: ${problem.message}`}</p>
      ))}
      {error && (
        <p class="settings-error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
