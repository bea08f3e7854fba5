// The agent's pending edits inside the article: the old text struck through and, right
// after it, the new text with a pill to accept and one to reject the edit. The host
// refreshes the editor whenever the list or the marks' visibility changes.
import type { Node as PMNode } from 'prosemirror-model';
import { Plugin } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import type { ProposalDto } from '../backend/types';
import { locateMarkdown } from '../editor';

// What the marks show and do.
export interface ProposalMarksSource {
  // The proposals to show; none when the marks are hidden.
  visibleProposals(): readonly ProposalDto[];
  accept(id: number): void;
  reject(id: number): void;
}

export const NO_LONGER_APPLIES = 'no longer applies';
export const ACCEPT_EDIT = 'Accept this edit';
export const REJECT_EDIT = 'Reject this edit';

function pill(kind: 'accept' | 'reject', label: string, sign: string, stale: boolean, onPress: () => void): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `pm-pill pm-pill-${kind}`;
  button.setAttribute('aria-label', label);
  button.title = label;
  button.textContent = sign;
  button.disabled = stale;
  // Pressing a pill leaves the editor's selection (and focus) where it was.
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.preventDefault();
    if (!stale) onPress();
  });
  return button;
}

function widget(proposal: ProposalDto, source: ProposalMarksSource): HTMLElement {
  const stale = proposal.status !== 'pending';
  const holder = document.createElement('span');
  holder.className = stale ? 'pm-proposal is-stale' : 'pm-proposal';
  holder.contentEditable = 'false';
  holder.dataset.proposal = String(proposal.id);
  if (proposal.new_text) {
    const added = document.createElement('span');
    added.className = 'pm-added';
    added.textContent = proposal.new_text;
    holder.append(added);
  }
  if (stale) {
    const note = document.createElement('span');
    note.className = 'pm-proposal-note';
    note.textContent = NO_LONGER_APPLIES;
    holder.append(note);
  }
  holder.append(
    pill('accept', ACCEPT_EDIT, '✓', stale, () => source.accept(proposal.id)),
    pill('reject', REJECT_EDIT, '✕', stale, () => source.reject(proposal.id)),
  );
  return holder;
}

export function proposalDecorations(doc: PMNode, proposals: readonly ProposalDto[], source: ProposalMarksSource): DecorationSet {
  const decorations: Decoration[] = [];
  for (const proposal of proposals) {
    if (typeof proposal.id !== 'number') continue;
    let at: number;
    if (proposal.old_text === '') {
      // An addition at the end of the document.
      at = doc.content.size;
    } else {
      const range = locateMarkdown(doc, proposal.old_text);
      if (!range) continue;
      decorations.push(Decoration.inline(range.from, range.to, { class: 'pm-removed' }));
      at = range.to;
    }
    decorations.push(
      Decoration.widget(at, () => widget(proposal, source), {
        key: `proposal-${proposal.id}-${proposal.status}-${at}-${proposal.new_text}`,
        side: 1,
        ignoreSelection: true,
        stopEvent: () => true,
      }),
    );
  }
  return DecorationSet.create(doc, decorations);
}

export function proposalMarks(source: ProposalMarksSource): Plugin {
  // The last set, kept while neither the document nor the proposals change.
  let last: { doc: PMNode; proposals: readonly ProposalDto[]; set: DecorationSet } | null = null;
  return new Plugin({
    props: {
      decorations(state) {
        const proposals = source.visibleProposals();
        if (proposals.length === 0) return null;
        if (last?.doc !== state.doc || last.proposals !== proposals) {
          last = { doc: state.doc, proposals, set: proposalDecorations(state.doc, proposals, source) };
        }
        return last.set;
      },
    },
  });
}
