// Under the editor while the agent's edits wait, held at the bottom of the visible area
// when the note runs longer: how many there are (which leads to the first of them),
// "Accept all" and "Dismiss all", and what the last review step had to say. A notice
// without proposals (a listing that failed) shows on its own.
import { countOf } from '../lib/format';
import { useStore } from '../lib/useStore';
import type { ProposalReviewStore } from '../document';
import '../document/document.css';
import '../document/proposals.css';

export function ProposalBanner({ store, onReview }: { store: ProposalReviewStore; onReview?: () => void }) {
  const { list, notice } = useStore(store);
  if (list.length === 0) {
    return notice ? (
      <div class="proposal-banner is-notice" role="status">
        <span class="proposal-notice">{notice}</span>
      </div>
    ) : null;
  }
  return (
    <div class="proposal-banner" role="region" aria-label="Proposed edits">
      {onReview ? (
        <button type="button" class="text-button proposal-count" title="Show the proposed edits" onClick={onReview}>
          The agent proposed {countOf(list.length, 'edit', 'edits')}
        </button>
      ) : (
        <span class="proposal-count">The agent proposed {countOf(list.length, 'edit', 'edits')}</span>
      )}
      <span class="proposal-separator" aria-hidden="true">
        ·
      </span>
      <span class="proposal-hint">nothing changes until you accept</span>
      <span class="proposal-actions">
        <button type="button" onClick={() => void store.acceptAll()}>
          Accept all
        </button>
        <button type="button" onClick={() => void store.rejectAll()}>
          Dismiss all
        </button>
      </span>
      {notice && <span class="proposal-notice">{notice}</span>}
    </div>
  );
}
