// The open choice: a file through the native dialog, or a blog post from its address.
import { useRef } from 'preact/hooks';
import type { FrameStore } from './FrameStore';
import { Icon } from '../lib/icons';
import { ModalDialog } from '../lib/ModalDialog';

export function OpenChoice({ frame }: { frame: FrameStore }) {
  const first = useRef<HTMLButtonElement>(null);
  const close = () => frame.panels.close('open-choice');
  return (
    <ModalDialog labelledBy="open-choice-title" onClose={close} focus={first} class="open-choice">
      <div class="dialog-head">
        <h2 id="open-choice-title">Open document</h2>
        <button type="button" class="icon-button" aria-label="Close open document" onClick={close}>
          <Icon name="close" />
        </button>
      </div>
      <button
        ref={first}
        type="button"
        class="choice"
        onClick={() => {
          close();
          void frame.files.requestOpen({ force: true });
        }}
      >
        <span class="choice-title">Choose a file</span>
        <span class="choice-text">Open Markdown, HTML, or a Word document.</span>
      </button>
      <button type="button" class="choice" onClick={() => frame.panels.open('blog-import')}>
        <span class="choice-title">Import a blog from URL</span>
        <span class="choice-text">Bring its text and images into your vault to rewrite.</span>
      </button>
    </ModalDialog>
  );
}
