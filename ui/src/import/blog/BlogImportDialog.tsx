// The blog import dialog: the post's address, the import's progress and its failure.
// Closing it (or leaving it any other way) cancels a running import, and whatever that
// import reports later is ignored. On success the new document opens and the warnings
// show as the frame's notice.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage } from '../../lib/errors';
import type { FrameApi } from '../../frame/api';
import { Icon } from '../../lib/icons';
import { ModalDialog } from '../../lib/ModalDialog';
import { EXAMPLE_ADDRESS } from '../../website/capture/address';
import { importBlog, type BlogImportDeps } from './importBlog';
import './blog.css';

export function BlogImportDialog({ frame, deps }: { frame: FrameApi; deps: BlogImportDeps }) {
  const field = useRef<HTMLInputElement>(null);
  const running = useRef<AbortController | null>(null);
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Leaving the dialog cancels the import and drops all it reports afterwards.
  useEffect(
    () => () => {
      running.current?.abort();
      running.current = null;
    },
    [],
  );

  const close = () => frame.panels.close('blog-import');
  const dismiss = () => {
    if (!running.current) close();
  };

  const start = async () => {
    if (running.current || address.trim() === '') return;
    const run = new AbortController();
    running.current = run;
    const current = () => running.current === run;
    setBusy(true);
    setError(null);
    setProgress(null);
    try {
      const result = await importBlog(
        address,
        { signal: run.signal, onProgress: (report) => current() && setProgress(report.label) },
        deps,
      );
      if (!current()) return;
      await frame.controller.vault.refresh();
      await frame.controller.openDocument(result.id, { force: true });
      if (!current()) return;
      running.current = null;
      close();
      if (result.warnings.length > 0) frame.notices.show(result.warnings.join(' '));
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) {
        running.current = null;
        setBusy(false);
        setProgress(null);
      }
    }
  };

  return (
    <ModalDialog labelledBy="blog-import-title" onClose={dismiss} focus={field} class="blog-import">
      <div class="dialog-head">
        <div>
          <p class="dialog-eyebrow">Import to Quillo</p>
          <h2 id="blog-import-title">Bring in a blog post</h2>
        </div>
        <button type="button" class="icon-button" aria-label="Close blog import" onClick={close} disabled={busy}>
          <Icon name="close" />
        </button>
      </div>
      <p class="blog-import-text">Import the article’s text and images, then make it your own in a local document.</p>
      <form
        class="blog-import-form"
        onSubmit={(event) => {
          event.preventDefault();
          void start();
        }}
      >
        <label class="blog-import-label" for="blog-import-url">
          Blog post URL
        </label>
        <input
          ref={field}
          id="blog-import-url"
          class="blog-import-field"
          type="text"
          inputMode="url"
          spellcheck={false}
          autocomplete="off"
          placeholder={EXAMPLE_ADDRESS}
          value={address}
          disabled={busy}
          onInput={(event) => setAddress(event.currentTarget.value)}
        />
        <p class="blog-import-note">Images are saved in your document folder, so they stay available offline.</p>
        {busy && (
          <p class="blog-import-progress" role="status">
            {progress ?? 'Preparing import…'}
          </p>
        )}
        {error !== null && (
          <p class="blog-import-error" role="alert">
            {error}
          </p>
        )}
        <div class="blog-import-actions">
          <button type="button" class="text-button" onClick={() => (running.current ? running.current.abort() : close())}>
            {busy ? 'Cancel import' : 'Cancel'}
          </button>
          <button type="submit" class="primary-button" disabled={busy || address.trim() === ''}>
            {busy ? 'Importing…' : 'Import blog'}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
