// Pieces the provider cards share: a card's running action, the key form, the key check
// line and a model list that follows the store's model revision.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ModelInfoDto } from '../backend/areas/agents';
import { errorMessage } from '../lib/errors';
import type { KeyStatus, ProviderStore } from './ProviderStore';

// The label of the action a card runs, and a runner that shows it until the action ends.
export function useAction(): [string | null, (label: string, action: () => Promise<unknown>) => Promise<void>] {
  const [label, setLabel] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = async (next: string, action: () => Promise<unknown>) => {
    setLabel(next);
    try {
      await action();
    } finally {
      if (live.current) setLabel(null);
    }
  };
  return [label, run];
}

// The key form: the key lives only here and is cleared on saving and cancelling.
export function KeyForm({
  note,
  disabled,
  onSave,
  onCancel,
}: {
  note?: string | null;
  disabled: boolean;
  onSave: (key: string) => void;
  onCancel: () => void;
}) {
  const [key, setKey] = useState('');
  return (
    <form
      class="settings-key-form"
      onSubmit={(event) => {
        event.preventDefault();
        const value = key.trim();
        if (value === '') return;
        setKey('');
        onSave(value);
      }}
    >
      <label>
        <span class="settings-label">API key</span>
        <input
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder="Paste your key"
          value={key}
          onInput={(event) => setKey(event.currentTarget.value)}
        />
      </label>
      {note && <p class="settings-note">{note}</p>}
      <div class="settings-actions">
        <button type="submit" class="text-button is-strong" disabled={disabled || key.trim() === ''}>
          Save
        </button>
        <button
          type="button"
          class="text-button"
          onClick={() => {
            setKey('');
            onCancel();
          }}
        >
          Cancel
        </button>
      </div>
    </form>
  );
}

export function KeyLine({ status, checking }: { status: KeyStatus | undefined; checking: string }) {
  if (!status) return null;
  if (status.kind === 'checking') return <p class="settings-key-line">{checking}</p>;
  const failed = status.kind !== 'connected';
  return (
    <p class={`settings-key-line${failed ? ' is-error' : ''}`} role={failed ? 'alert' : undefined}>
      {status.message}
    </p>
  );
}

export type ModelList = { kind: 'loading' } | { kind: 'ready'; models: ModelInfoDto[] } | { kind: 'failed'; message: string };

// The provider's model list for the current model revision: asked for when `ask` is set,
// else only what the store has cached (null when nothing is).
export function useModels(store: ProviderStore, provider: string, revision: number, ask: boolean): ModelList | null {
  const [list, setList] = useState<ModelList | null>(null);
  useEffect(() => {
    const request = ask ? store.modelsFor(provider) : store.cachedModelsFor(provider);
    if (!request) {
      setList(null);
      return;
    }
    let live = true;
    setList({ kind: 'loading' });
    request.then(
      (models) => live && setList({ kind: 'ready', models }),
      (error: unknown) => live && setList({ kind: 'failed', message: errorMessage(error) }),
    );
    return () => {
      live = false;
    };
  }, [store, provider, revision, ask]);
  return list;
}

export interface ModelOption {
  id: string;
  label: string;
  disabled: boolean;
}

// The listed models, with the profile's model first when the list lacks it.
export function modelOptions(models: ModelInfoDto[], current: string | null, missingDisabled: boolean): ModelOption[] {
  const options = models.map((m) => ({ id: m.id, label: m.name || m.id, disabled: false }));
  if (current && !models.some((m) => m.id === current)) {
    options.unshift(
      missingDisabled
        ? { id: current, label: `${current} (unavailable)`, disabled: true }
        : { id: current, label: current, disabled: false },
    );
  }
  return options;
}

export function ModelSelect({
  label,
  options,
  value,
  disabled,
  onChoose,
}: {
  label: string;
  options: ModelOption[];
  value: string;
  disabled: boolean;
  onChoose: (model: string) => void;
}) {
  return (
    <select
      class="settings-select"
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(event) => {
        const model = event.currentTarget.value;
        if (model !== value) onChoose(model);
      }}
    >
      {options.map((option) => (
        <option key={option.id} value={option.id} disabled={option.disabled}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
