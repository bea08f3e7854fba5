// The command palette dialog: a search field over the commands and the documents found.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorMessage } from '../lib/errors';
import { useStore } from '../lib/useStore';
import type { FrameStore } from './FrameStore';
import { cycleTab, useLayer } from '../lib/layers';
import type { PaletteItem } from '../frame/api';
import { filterCommands, paletteCommands, PaletteStore } from './palette';
import { Progress } from '../lib/Progress';

export function Palette({ frame }: { frame: FrameStore }) {
  const [palette] = useState(() => new PaletteStore((query, limit) => frame.search(query, limit)));
  const { query, hits, searching, running, active } = useStore(palette);
  const prefs = useStore(frame.prefs);
  const { docs } = useStore(frame.controller.vault);
  useStore(frame.controller);
  const dialog = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const close = () => frame.panels.close('palette');
  useLayer(dialog, { onDismiss: close });
  // Focus moves in at once, so that keys pressed right after opening reach the field.
  useLayoutEffect(() => field.current?.focus(), []);
  useEffect(() => () => palette.dispose(), [palette]);

  const commands = paletteCommands({
    files: frame.files,
    query: query.trim(),
    createDocument: (title, format) => frame.files.createDocument(title, format),
    wordEnabled: (id) => frame.parts.word.enabled(id, frame.files),
    runWord: (id) => frame.files.wordAction(id),
    setMode: (mode) => void frame.setMode(mode),
    prefs,
    togglePreference: (key) => frame.prefs.toggle(key),
    review: () => frame.modes.setReview(true),
    added: frame.paletteCommands,
  });
  const found: PaletteItem[] = hits.map((id) => ({
    id: `open:${id}`,
    label: `Open ${docs.find((doc) => doc.id === id)?.title || id}`,
    hint: id,
    run: async () => void (await frame.files.openDocument(id)),
  }));
  const items = [...filterCommands(commands, query), ...found];
  const activeIndex = Math.min(active, Math.max(items.length - 1, 0));

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    void palette
      .run(item)
      .then((ran) => ran && close())
      .catch((error) => {
        frame.notices.show(errorMessage(error));
        close();
      });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      palette.move(event.key === 'ArrowDown' ? 1 : -1, items.length);
    } else if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      run(items[activeIndex]);
    } else {
      cycleTab(event, dialog.current!);
    }
  };

  const progress = running ? 'Completing command…' : searching ? 'Searching commands and documents…' : null;
  return (
    <div class="palette-backdrop">
      <div ref={dialog} class="palette" role="dialog" aria-modal="true" aria-label="Commands" onKeyDown={onKeyDown}>
        <input
          ref={field}
          class="palette-field"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={items[activeIndex] ? `palette-${activeIndex}` : undefined}
          aria-label="Search documents, run a command…"
          placeholder="Search documents, run a command…"
          spellcheck={false}
          autocomplete="off"
          value={query}
          onInput={(event) => palette.setQuery(event.currentTarget.value)}
        />
        <ul id="palette-list" class="palette-list" role="listbox" aria-label="Commands and documents">
          {items.map((item, index) => (
            <li
              key={item.id}
              id={`palette-${index}`}
              class={index === activeIndex ? 'palette-item is-active' : 'palette-item'}
              role="option"
              data-id={item.id}
              aria-selected={index === activeIndex}
              aria-disabled={item.disabled ? true : undefined}
              onPointerMove={() => index !== activeIndex && palette.setActive(index)}
              onClick={() => run(item)}
            >
              <span class="palette-label">{item.label}</span>
              {item.hint !== undefined && <span class="palette-hint">{item.hint}</span>}
            </li>
          ))}
        </ul>
        {progress !== null && <Progress label={progress} class="palette-progress" />}
        {items.length === 0 && !searching && <p class="palette-empty">Nothing matches.</p>}
      </div>
    </div>
  );
}
