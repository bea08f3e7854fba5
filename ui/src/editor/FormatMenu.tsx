// The "Format as" menu a context-menu click on selected text opens at the pointer.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Icon, type IconName } from '../lib/icons';
import type { FormatChoice } from './plugins';

// Each item's mark: the heading's short name, or a drawn icon.
export const FORMAT_ITEMS: readonly { choice: FormatChoice; label: string; mark: string | { icon: IconName } }[] = [
  { choice: 1, label: 'Heading 1', mark: 'H1' },
  { choice: 2, label: 'Heading 2', mark: 'H2' },
  { choice: 3, label: 'Heading 3', mark: 'H3' },
  { choice: 4, label: 'Heading 4', mark: 'H4' },
  { choice: 'body', label: 'Body', mark: { icon: 'pilcrow' } },
];

const EDGE = 8;

export interface FormatMenuProps {
  x: number;
  y: number;
  onChoose: (choice: FormatChoice) => void;
  onClose: () => void;
}

export function FormatMenu({ x, y, onChoose, onClose }: FormatMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const element = menu.current!;
    const { width, height } = element.getBoundingClientRect();
    const clamp = (value: number, size: number, room: number) =>
      Math.max(EDGE, Math.min(value, room - size - EDGE));
    setPlace({ left: clamp(x, width, window.innerWidth), top: clamp(y, height, window.innerHeight) });
    element.querySelector<HTMLButtonElement>('button')?.focus();
  }, [x, y]);

  useEffect(() => {
    const outside = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...menu.current!.querySelectorAll<HTMLButtonElement>('button')];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      onClose();
    }
  };

  return (
    <div
      ref={menu}
      class="format-menu"
      role="menu"
      aria-label="Format selected text"
      style={{ left: `${place.left}px`, top: `${place.top}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {FORMAT_ITEMS.map((item) => (
        <button key={item.label} type="button" role="menuitem" class="format-menu-item" onClick={() => onChoose(item.choice)}>
          <span class="format-menu-icon" aria-hidden="true">
            {typeof item.mark === 'string' ? item.mark : <Icon name={item.mark.icon} />}
          </span>
          {item.label}
        </button>
      ))}
    </div>
  );
}
