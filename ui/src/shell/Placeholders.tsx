// The panels whose screens come later, each a dismissable layer with its heading: the
// publishing panel and the website workspace.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { FrameStore } from './FrameStore';
import { Icon } from './icons';
import { useLayer } from './layers';

function SidePanel({
  label,
  heading,
  text,
  toggle,
  onClose,
  children,
}: {
  label: string;
  heading: string;
  text?: string;
  toggle: string;
  onClose: () => void;
  children?: ComponentChildren;
}) {
  const panel = useRef<HTMLElement>(null);
  useLayer(panel, {
    onDismiss: onClose,
    includes: () => [panel.current?.ownerDocument.querySelector(`[data-toggle="${toggle}"]`)],
  });
  // The panel takes focus, so that Escape reaches it.
  useLayoutEffect(() => panel.current?.focus(), []);
  return (
    <aside ref={panel} class="side-panel" aria-label={label} tabIndex={-1}>
      <div class="dialog-head">
        <h2>{heading}</h2>
        <button type="button" class="icon-button" aria-label={`Close ${label.toLowerCase()}`} onClick={onClose}>
          <Icon name="close" />
        </button>
      </div>
      {text && <p class="panel-text">{text}</p>}
      {children}
    </aside>
  );
}

export function PublishingPanel({ frame }: { frame: FrameStore }) {
  return (
    <SidePanel label="Publish article" heading="Publish article" toggle="publishing" onClose={() => frame.panels.close('publishing')} />
  );
}

export function WebsiteWorkspace() {
  return <section class="website-workspace" aria-label="Website workspace" />;
}
