import type { ComponentChildren } from 'preact';
import { useStore } from '../lib/useStore';
import type { FrameApi } from './api';

// A feature's button in the bar that opens and closes its panel.
export function PanelToggle({
  frame,
  panel,
  class: className,
  label,
  title,
  children,
}: {
  frame: FrameApi;
  panel: string;
  class: string;
  label: string;
  title: string;
  children: ComponentChildren;
}) {
  const { open } = useStore(frame.panels);
  return (
    <button
      type="button"
      class={className}
      data-toggle={panel}
      aria-label={label}
      title={title}
      aria-expanded={open.includes(panel)}
      onClick={() => frame.panels.toggle(panel)}
    >
      {children}
    </button>
  );
}
