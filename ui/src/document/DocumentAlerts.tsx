// The alerts above the editor: the notice, recovered edits, a conflict with the disk,
// and the dialog shown when the window did not close.
import { useEffect, useRef } from 'preact/hooks';
import './document.css';
import { useStore } from '../lib/useStore';
import type { DocumentController } from './DocumentController';
import type { DocumentSession } from './DocumentSession';

// A notice with its "Dismiss" button.
export function NoticeAlert({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div class="doc-alert doc-notice" role="alert">
      <span class="doc-alert-text">{text}</span>
      <button type="button" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

function SessionAlerts({ controller, session }: { controller: DocumentController; session: DocumentSession }) {
  const { conflict } = useStore(session);
  const recovered = controller.vault.recoveredFor(session.id);
  if (conflict) {
    return (
      <div class="doc-alert doc-conflict" role="alert">
        <span class="doc-alert-text">This file changed on disk.</span>
        <button type="button" onClick={() => void controller.reload()}>
          Reload
        </button>
        <button type="button" onClick={() => void controller.keepMine()}>
          Keep mine
        </button>
      </div>
    );
  }
  if (!recovered) return null;
  return (
    <div class="doc-alert doc-recovery" role="alert">
      <span class="doc-alert-text">Recovered unsaved changes from your last session.</span>
      <button type="button" onClick={() => controller.restoreRecovered()}>
        Restore
      </button>
      <button type="button" onClick={() => controller.dismissRecovered()}>
        Dismiss
      </button>
    </div>
  );
}

function CloseAlert({ controller, message }: { controller: DocumentController; message: string }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div class="doc-close-alert" role="alertdialog" aria-label="This window did not close" aria-describedby="doc-close-message">
      <p id="doc-close-message">{message}</p>
      <div class="doc-close-actions">
        <button type="button" ref={first} onClick={() => void controller.requestClose()}>
          Try again
        </button>
        <button type="button" onClick={() => void controller.closeWithoutSaving()}>
          Close without saving
        </button>
        <button type="button" onClick={() => controller.stayOpen()}>
          Stay
        </button>
      </div>
    </div>
  );
}

// Without `sessionAlerts` only the notice and the close alert show (the document is not
// on screen).
export function DocumentAlerts({ controller, sessionAlerts = true }: { controller: DocumentController; sessionAlerts?: boolean }) {
  const { session, notice, closeFailure } = useStore(controller);
  // Recovered entries come and go with the vault.
  useStore(controller.vault);
  return (
    <div class="doc-alerts">
      {notice !== null && <NoticeAlert text={notice} onDismiss={() => controller.dismissNotice()} />}
      {session && sessionAlerts && <SessionAlerts controller={controller} session={session} />}
      {closeFailure !== null && <CloseAlert controller={controller} message={closeFailure} />}
    </div>
  );
}
