// The page review as the website workspace shows it: the focus chosen, the suggestion
// selected and the last one applied, the page previewed as if the selected suggestion were
// applied, and the target hovered; and the decisions on suggestions, each run through the
// workspace's busy guard once everything typed is saved.
import type { WebsitePage } from '../../backend/types';
import { Store } from '../../lib/store';
import { LABEL_DEFAULT, LABEL_REVIEWING, LABEL_UNDOING } from '../busyLabels';
import type { Skill } from './analysis';
import type { ReviewRuns } from './runs';

export interface ReviewScreenState {
  reviewSkill: Skill;
  selectedSuggestion: string | null;
  lastApplied: string | null;
  suggestionPreview: WebsitePage | null;
  hoveredTarget: string | null;
}

// What the review asks of the workspace.
export interface ReviewScreenHost {
  readonly runs: ReviewRuns;
  guard(label: string, action: () => Promise<void>): Promise<void>;
  // Saves everything typed.
  saveTyped(): Promise<void>;
  save(): Promise<void>;
  // Replaces the page by one a decision made, as one entry of the edit history.
  install(next: WebsitePage): void;
  // Ends the page preview and shows the review tab (before a run).
  showReviewTab(): void;
  // Ends the page preview and shows the design view (for a suggestion's preview).
  showDesign(): void;
}

export class ReviewScreen extends Store<ReviewScreenState> {
  readonly #host: ReviewScreenHost;

  constructor(host: ReviewScreenHost) {
    super({
      reviewSkill: 'content',
      selectedSuggestion: null,
      lastApplied: null,
      suggestionPreview: null,
      hoveredTarget: null,
    });
    this.#host = host;
  }

  // Another page opened: nothing of the last one's review stays selected or shown.
  clear(): void {
    this.patch({ selectedSuggestion: null, lastApplied: null, suggestionPreview: null, hoveredTarget: null });
  }

  endPreview(): void {
    this.patch({ suggestionPreview: null });
  }

  // An undo of the workspace took the page back past the last decision.
  undone(): void {
    this.patch({ suggestionPreview: null, lastApplied: null });
  }

  setReviewSkill(reviewSkill: Skill): void {
    this.patch({ reviewSkill });
  }

  selectSuggestion(id: string | null): void {
    this.patch({ selectedSuggestion: id, suggestionPreview: null });
  }

  hoverTarget(target: string | null): void {
    if (target !== this.state.hoveredTarget) this.patch({ hoveredTarget: target });
  }

  findImprovements(skill: Skill): Promise<void> {
    const host = this.#host;
    return host.guard(LABEL_REVIEWING, async () => {
      await host.saveTyped();
      this.patch({ suggestionPreview: null });
      host.showReviewTab();
      await host.runs.ensureAnalysisFrame(skill);
      await host.save();
      await host.runs.run(skill, () => host.saveTyped());
    });
  }

  // Not under the busy guard: the run it stops holds it.
  cancelAnalysis(): Promise<void> {
    return this.#host.runs.cancel();
  }

  applySuggestion(id: string): Promise<void> {
    const host = this.#host;
    return host.guard(LABEL_DEFAULT, async () => {
      await host.saveTyped();
      host.install(host.runs.accepted(id));
      this.patch({ suggestionPreview: null, lastApplied: id });
      await host.save();
    });
  }

  dismissSuggestion(id: string): Promise<void> {
    const host = this.#host;
    return host.guard(LABEL_DEFAULT, async () => {
      await host.saveTyped();
      host.runs.reject(id);
      this.patch({ suggestionPreview: null });
      await host.save();
    });
  }

  undoSuggestion(id: string): Promise<void> {
    const host = this.#host;
    return host.guard(LABEL_UNDOING, async () => {
      await host.saveTyped();
      host.install(host.runs.undoAccepted(id));
      this.patch({ selectedSuggestion: id, lastApplied: null, suggestionPreview: null });
      await host.save();
    });
  }

  // Shows the page as if the selected suggestion were applied, or returns to the draft.
  toggleSuggestionPreview(id: string): Promise<void> {
    if (this.state.suggestionPreview) {
      this.patch({ suggestionPreview: null });
      return Promise.resolve();
    }
    const host = this.#host;
    return host.guard(LABEL_DEFAULT, async () => {
      await host.saveTyped();
      const suggested = host.runs.accepted(id);
      host.showDesign();
      this.patch({ suggestionPreview: suggested, selectedSuggestion: id });
    });
  }
}
