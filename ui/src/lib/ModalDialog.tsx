// A modal dialog of the frame: a dismissable layer over a backdrop, labelled by its
// heading, with Tab kept inside and the given element focused when it opens.
import type { ComponentChildren, RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { cycleTab, useLayer } from './layers';

export function ModalDialog({
  labelledBy,
  onClose,
  focus,
  class: extra,
  children,
}: {
  labelledBy: string;
  onClose: () => void;
  focus: RefObject<HTMLElement>;
  class?: string;
  children: ComponentChildren;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  useLayer(dialog, { onDismiss: onClose });
  // At once, so that keys pressed right after opening already reach the dialog.
  useLayoutEffect(() => focus.current?.focus(), [focus]);
  return (
    <div class="dialog-backdrop">
      <div
        ref={dialog}
        class={extra ? `dialog ${extra}` : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        onKeyDown={(event) => cycleTab(event, dialog.current!)}
      >
        {children}
      </div>
    </div>
  );
}
