// The Review tab of the website workspace: the focus of a new review, the queue of
// suggestions to decide on one by one, and the history of decisions. Every text from a
// suggestion is shown as plain text.
import { useStore } from '../../lib/useStore';
import type { WorkspaceController } from '../workspace';
import { SKILL_LABELS, SKILLS, STATUS_LABELS, type Skill } from './analysis';
import { Icon } from '../../lib/icons';

const RUNNING_TEXT: Readonly<Record<Skill, string>> = {
  content: 'Reviewing content…',
  'seo-geo': 'Reviewing SEO / GEO…',
};

export function ReviewPanel({ controller }: { controller: WorkspaceController }) {
  const s = useStore(controller.store);
  const w = useStore(controller.review);
  const { running, reviewStatus } = useStore(controller.store.review);
  const page = s.page;
  if (!page) return null;
  const locked = s.busy;
  const pending = page.suggestions.filter((suggestion) => suggestion.status === 'pending');
  const decided = page.suggestions.filter((suggestion) => suggestion.status !== 'pending');
  const index = Math.max(0, pending.findIndex((suggestion) => suggestion.id === w.selectedSuggestion));
  const selected = pending[index] ?? null;
  const applied = page.suggestions.find((suggestion) => suggestion.id === w.lastApplied && suggestion.status === 'accepted');
  const previewing = w.suggestionPreview !== null;
  const hover = (target: string | null) => () => controller.review.hoverTarget(target);

  return (
    <section class="website-review" aria-label="Page review">
      {running ? (
        <div class="website-review-run">
          <p role="status">{RUNNING_TEXT[running]}</p>
          <button type="button" onClick={() => void controller.review.cancelAnalysis()}>
            Cancel analysis
          </button>
        </div>
      ) : (
        <div class="website-review-run">
          <label class="website-field">
            <span>Review focus</span>
            <select
              aria-label="Review focus"
              value={w.reviewSkill}
              onChange={(event) => controller.review.setReviewSkill((event.target as HTMLSelectElement).value as Skill)}
            >
              {SKILLS.map((skill) => (
                <option key={skill} value={skill}>
                  {SKILL_LABELS[skill]}
                </option>
              ))}
            </select>
          </label>
          <button type="button" disabled={locked} onClick={() => void controller.review.findImprovements(w.reviewSkill)}>
            Find improvements
          </button>
        </div>
      )}
      {reviewStatus && !running && (
        <p class="website-review-status" role="status">
          {reviewStatus}
        </p>
      )}
      {applied && (
        <div class="website-review-applied" role="status">
          <p>Change applied locally</p>
          <button type="button" disabled={locked} onClick={() => void controller.review.undoSuggestion(applied.id)}>
            Undo
          </button>
        </div>
      )}
      {selected ? (
        <article
          class="website-review-card"
          tabIndex={0}
          onMouseEnter={hover(selected.target_id)}
          onMouseLeave={hover(null)}
          onFocusIn={hover(selected.target_id)}
          onFocusOut={hover(null)}
        >
          <div class="website-review-nav">
            <button
              type="button"
              aria-label="Previous suggestion"
              disabled={pending.length < 2}
              onClick={() => controller.review.selectSuggestion(pending[(index + pending.length - 1) % pending.length]!.id)}
            >
              <Icon name="chevronLeft" />
            </button>
            <span>
              {index + 1} of {pending.length} to review
            </span>
            <button
              type="button"
              aria-label="Next suggestion"
              disabled={pending.length < 2}
              onClick={() => controller.review.selectSuggestion(pending[(index + 1) % pending.length]!.id)}
            >
              <Icon name="chevronRight" />
            </button>
          </div>
          <p class="website-review-skill">{SKILL_LABELS[selected.skill as Skill] ?? selected.skill}</p>
          <h3>Review this change</h3>
          <p class="website-review-reason">{selected.reason}</p>
          <h4>Current</h4>
          <p class="website-review-old">{selected.old_text}</p>
          <h4>Suggested</h4>
          <p class="website-review-new">{selected.new_text}</p>
          <div class="website-review-actions">
            <button
              type="button"
              aria-pressed={previewing}
              disabled={locked}
              onClick={() => void controller.review.toggleSuggestionPreview(selected.id)}
            >
              {previewing ? 'Return to draft' : 'Preview on page'}
            </button>
            <button type="button" disabled={locked} onClick={() => void controller.review.applySuggestion(selected.id)}>
              Apply change
            </button>
            <button type="button" disabled={locked} onClick={() => void controller.review.dismissSuggestion(selected.id)}>
              Dismiss
            </button>
          </div>
        </article>
      ) : (
        <div class="website-review-empty">
          {page.suggestions.length > 0 && <Icon name="check" />}
          <h3>{running ? 'Finding useful changes' : page.suggestions.length > 0 ? 'Review complete' : 'A fresh look at your page'}</h3>
          <p>
            {running
              ? 'Suggestions will appear here when the review is ready. You can keep reading or editing the page.'
              : page.suggestions.some((suggestion) => suggestion.status === 'stale')
                ? 'Some earlier suggestions no longer match this draft. Run a new review for up-to-date changes.'
                : page.suggestions.length > 0
                  ? 'Your decisions are saved with this local draft. Preview the page or run another review.'
                  : 'Choose Content or SEO / GEO above. Review each suggestion here, see it on the page, then apply the changes you want.'}
          </p>
          <p>You can also click a heading or paragraph on the page to edit it directly.</p>
        </div>
      )}
      {decided.length > 0 && (
        <section class="website-review-history" aria-label="Review history">
          <h3>Review history · {decided.length}</h3>
          <ul>
            {decided.map((suggestion) => (
              <li key={suggestion.id}>
                <span class="website-review-label">{STATUS_LABELS[suggestion.status] ?? suggestion.status}</span>
                <span>{suggestion.new_text}</span>
                {suggestion.status === 'accepted' && (
                  <button type="button" disabled={locked} onClick={() => void controller.review.undoSuggestion(suggestion.id)}>
                    Undo change
                  </button>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </section>
  );
}
