// The agent's pending edits inside the article: the old text struck through and, right
// after it, the new text with a pill to accept and one to reject the edit. The marks are
// the plug-in's state: located afresh when the shown proposals change or text is loaded
// from outside, and mapped through every other change, so they follow typing.
import type { Node as PMNode } from 'prosemirror-model';
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import type { ProposalDto } from '../backend/areas/proposals';
import { EXTERNAL, locateMarkdown } from '../editor';
import { iconElement, type IconName } from '../lib/icons';

// What the marks show and do.
export interface ProposalMarksSource {
  // The proposals to show; none when the marks are hidden. The same array while nothing
  // changed.
  visibleProposals(): readonly ProposalDto[];
  // Calls the listener whenever the visible proposals may have changed; returns the stop.
  subscribe(listener: () => void): () => void;
  accept(id: number): void;
  reject(id: number): void;
}

export const NO_LONGER_APPLIES = 'no longer applies';
export const ACCEPT_EDIT = 'Accept this edit';
export const REJECT_EDIT = 'Reject this edit';

function pill(kind: 'accept' | 'reject', label: string, sign: IconName, stale: boolean, onPress: () => void): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `pm-pill pm-pill-${kind}`;
  button.setAttribute('aria-label', label);
  button.title = label;
  button.append(iconElement(sign));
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
    pill('accept', ACCEPT_EDIT, 'check', stale, () => source.accept(proposal.id)),
    pill('reject', REJECT_EDIT, 'close', stale, () => source.reject(proposal.id)),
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

interface MarksState {
  proposals: readonly ProposalDto[];
  set: DecorationSet;
}

// The transaction meta under this key carries a new list of proposals to show.
const marksKey = new PluginKey<MarksState>('proposalMarks');

export function proposalMarks(source: ProposalMarksSource): Plugin<MarksState> {
  const located = (doc: PMNode, proposals: readonly ProposalDto[]): MarksState => ({
    proposals,
    set: proposals.length === 0 ? DecorationSet.empty : proposalDecorations(doc, proposals, source),
  });
  return new Plugin<MarksState>({
    key: marksKey,
    state: {
      init: (_config, state) => located(state.doc, source.visibleProposals()),
      apply(tr, marks, _before, state) {
        const shown = tr.getMeta(marksKey) as readonly ProposalDto[] | undefined;
        if (shown !== undefined) return located(state.doc, shown);
        if (!tr.docChanged) return marks;
        if (tr.getMeta(EXTERNAL)) return located(state.doc, marks.proposals);
        return { proposals: marks.proposals, set: marks.set.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (state) => marksKey.getState(state)?.set,
    },
    // Each editor follows the source while it is shown.
    view: (view) => ({
      destroy: source.subscribe(() => {
        const proposals = source.visibleProposals();
        if (marksKey.getState(view.state)?.proposals !== proposals) view.dispatch(view.state.tr.setMeta(marksKey, proposals));
      }),
    }),
  });
}
