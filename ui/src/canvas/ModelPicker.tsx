// The model chip of a frame or of the prompt bar, opening the list of the models of every
// connected profile. The list is a dismissable layer: a click outside or Escape closes it
// and gives focus back to the chip.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ModelInfoDto, ProfileDto } from '../backend/types';
import { useStore } from '../lib/useStore';
import type { ProviderStore } from '../settings/ProviderStore';
import { useLayer } from '../lib/layers';
import { Progress } from '../lib/Progress';

export const SOME_MODELS_FAILED = 'Some models could not be loaded. Try again.';
export const MODELS_FAILED = 'Could not load models. Try again.';
export const NO_CONNECTION = 'Connect a provider in Settings to choose a model.';
export const MODEL_NOT_SAVED = 'Could not save this frame’s model. Try again.';

export interface ModelPickerProps {
  source: ProviderStore;
  // The pair chosen; the default profile and its model when none.
  profileName?: string;
  model?: string;
  disabled?: boolean;
  onChange(profileName: string, model: string): Promise<void> | void;
}

interface Group {
  profile: ProfileDto;
  models: readonly Pick<ModelInfoDto, 'id' | 'name'>[];
}

type Listing =
  | { status: 'idle' | 'loading' }
  | { status: 'loaded'; groups: readonly Group[]; someFailed: boolean }
  | { status: 'failed' };

export function ModelPicker({ source, profileName, model, disabled = false, onChange }: ModelPickerProps) {
  const { profiles } = useStore(source);
  const [open, setOpen] = useState(false);
  const [listing, setListing] = useState<Listing>({ status: 'idle' });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const loads = useRef(0);

  // The chip needs the default profile even before the list is opened.
  useEffect(() => {
    if (source.state.profiles.length === 0) void source.load(true);
  }, [source]);

  const profile = profileName
    ? profiles.find((candidate) => candidate.name === profileName)
    : profiles.find((candidate) => candidate.is_default);
  const currentProfile = profileName ?? profile?.name;
  const currentModel = model ?? profile?.model;
  const known =
    listing.status === 'loaded'
      ? listing.groups.flatMap((group) => group.models).find((option) => option.id === currentModel)
      : undefined;
  const modelLabel = known?.name ?? (currentModel || 'Choose model');
  const hint =
    currentProfile && currentModel ? `${currentProfile} · ${modelLabel}` : 'Choose a provider and model for this frame';

  const loadModels = async () => {
    const run = ++loads.current;
    setListing({ status: 'loading' });
    await source.load(true);
    if (run !== loads.current) return;
    if (source.state.error !== null) {
      setListing({ status: 'failed' });
      return;
    }
    const connected = source.state.profiles.filter((candidate) => candidate.connected);
    const settled = await Promise.allSettled(connected.map((candidate) => source.modelsFor(candidate.provider)));
    if (run !== loads.current) return;
    const groups: Group[] = [];
    let someFailed = false;
    settled.forEach((result, index) => {
      if (result.status === 'fulfilled') groups.push({ profile: connected[index]!, models: result.value });
      else someFailed = true;
    });
    setListing({ status: 'loaded', groups, someFailed });
  };

  const close = () => {
    setOpen(false);
    chip.current?.focus();
  };

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    setError(null);
    setOpen(true);
    void loadModels();
  };

  const retry = () => {
    for (const candidate of source.state.profiles) source.invalidateModels(candidate.provider);
    void loadModels();
  };

  const choose = async (chosenProfile: string, chosenModel: string) => {
    if (saving || disabled) return;
    setSaving(true);
    setError(null);
    try {
      await onChange(chosenProfile, chosenModel);
      close();
    } catch {
      setError(MODEL_NOT_SAVED);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div class="model-picker">
      <button
        ref={chip}
        type="button"
        class="model-chip"
        aria-label="Choose model for this frame"
        aria-haspopup="true"
        aria-expanded={open}
        title={hint}
        disabled={disabled}
        onClick={toggle}
      >
        {modelLabel}
      </button>
      {saving && <Progress label="Saving frame model…" compact />}
      {error && !open && (
        <p class="model-picker-error" role="alert">
          {error}
        </p>
      )}
      {open && (
        <ModelList
          listing={listing}
          current={{ profile: currentProfile, model: currentModel }}
          locked={saving || disabled}
          error={error}
          onChoose={(p, m) => void choose(p, m)}
          onRetry={retry}
          onDismiss={close}
          chip={chip}
        />
      )}
    </div>
  );
}

// The group of the current profile offers its current model first when the provider's
// list lacks it, so the list always shows what the frame uses.
function withCurrent(group: Group, current: { profile?: string; model?: string }): Group {
  const { model } = current;
  if (group.profile.name !== current.profile || !model || group.models.some((option) => option.id === model)) return group;
  return { ...group, models: [{ id: model, name: model }, ...group.models] };
}

interface ModelListProps {
  listing: Listing;
  current: { profile?: string; model?: string };
  locked: boolean;
  error: string | null;
  onChoose(profile: string, model: string): void;
  onRetry(): void;
  onDismiss(): void;
  chip: { current: HTMLButtonElement | null };
}

function ModelList({ listing, current, locked, error, onChoose, onRetry, onDismiss, chip }: ModelListProps) {
  const list = useRef<HTMLDivElement>(null);
  useLayer(list, { onDismiss, includes: () => [chip.current] });
  const groups =
    listing.status === 'loaded'
      ? listing.groups.filter((group) => group.models.length > 0).map((group) => withCurrent(group, current))
      : [];
  const problem =
    listing.status === 'failed'
      ? MODELS_FAILED
      : listing.status === 'loaded' && listing.someFailed
        ? SOME_MODELS_FAILED
        : null;
  return (
    <div ref={list} class="model-list" role="group" aria-label="Available models" tabIndex={-1}>
      {listing.status === 'loading' && <Progress label="Loading models…" />}
      {problem && (
        <p class="model-picker-error" role="alert">
          {problem}
        </p>
      )}
      {listing.status === 'loaded' && groups.length === 0 && !listing.someFailed && (
        <p class="model-list-note">{NO_CONNECTION}</p>
      )}
      {groups.map((group) => (
        <div key={group.profile.name} class="model-group" role="group" aria-label={group.profile.name}>
          <p class="model-group-name">{group.profile.name}</p>
          {group.models.map((option) => {
            const chosen = group.profile.name === current.profile && option.id === current.model;
            return (
              <button
                key={option.id}
                type="button"
                class={chosen ? 'model-option is-current' : 'model-option'}
                aria-pressed={chosen}
                disabled={locked}
                onClick={() => onChoose(group.profile.name, option.id)}
              >
                {option.name}
              </button>
            );
          })}
        </div>
      ))}
      {error && (
        <p class="model-picker-error" role="alert">
          {error}
        </p>
      )}
      {problem && (
        <button type="button" class="text-button" onClick={onRetry}>
          Retry
        </button>
      )}
    </div>
  );
}
