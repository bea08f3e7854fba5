// The agent's pending edits inside the article: the old text struck through and, right
// after it, the new text with a pill to accept and one to reject the edit. The marks are
// the plug-in's state: located afresh when the shown proposals change or text is loaded
// from outside, and mapped through every other change, so they follow typing. Each time
// they are located, and when the window changes size, an edit that lies under something
// held over the text (the banner announcing the edits, at the bottom of the view) is
// scrolled clear of it.
import type { Node as PMNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import type { ProposalDto } from '../backend/areas/proposals';
import { EXTERNAL, locateMarkdown, scrollerOf } from '../editor';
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
        proposalPending: proposal.status === 'pending',
        side: 1,
        ignoreSelection: true,
        stopEvent: () => true,
      }),
    );
  }
  return DecorationSet.create(doc, decorations);
}

// Where the first edit still waiting is marked (else the first edit marked), or null.
export function firstProposalAt(state: EditorState): number | null {
  const widgets = marksKey.getState(state)?.set.find(undefined, undefined, (carried) => 'proposalPending' in carried) ?? [];
  const pending = widgets.filter((widget) => widget.spec.proposalPending === true);
  const first = (pending.length > 0 ? pending : widgets).reduce<number | null>((at, widget) => (at === null ? widget.from : Math.min(at, widget.from)), null);
  return first;
}

interface MarksState {
  proposals: readonly ProposalDto[];
  set: DecorationSet;
  // Raised each time the marks are located afresh.
  located: number;
}

// The transaction meta under this key carries a new list of proposals to show.
const marksKey = new PluginKey<MarksState>('proposalMarks');

export function proposalMarks(source: ProposalMarksSource): Plugin<MarksState> {
  const located = (doc: PMNode, proposals: readonly ProposalDto[], before?: MarksState): MarksState => ({
    proposals,
    set: proposals.length === 0 ? DecorationSet.empty : proposalDecorations(doc, proposals, source),
    located: (before?.located ?? 0) + 1,
  });
  return new Plugin<MarksState>({
    key: marksKey,
    state: {
      init: (_config, state) => located(state.doc, source.visibleProposals()),
      apply(tr, marks, _before, state) {
        const shown = tr.getMeta(marksKey) as readonly ProposalDto[] | undefined;
        if (shown !== undefined) return located(state.doc, shown, marks);
        if (!tr.docChanged) return marks;
        if (tr.getMeta(EXTERNAL)) return located(state.doc, marks.proposals, marks);
        return { ...marks, set: marks.set.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (state) => marksKey.getState(state)?.set,
    },
    // Each editor follows the source while it is shown, and keeps its edits in the clear.
    view: (view) => {
      const win = view.dom.ownerDocument.defaultView;
      let frame: number | null = null;
      const clearLater = () => {
        if (!win || frame !== null) return;
        // Once the banner and the marks are drawn.
        frame = win.requestAnimationFrame(() => {
          frame = null;
          if (!view.isDestroyed) keepClear(view.dom);
        });
      };
      const stop = source.subscribe(() => {
        const proposals = source.visibleProposals();
        if (marksKey.getState(view.state)?.proposals !== proposals) view.dispatch(view.state.tr.setMeta(marksKey, proposals));
      });
      win?.addEventListener('resize', clearLater);
      clearLater();
      return {
        update(view, before) {
          if (marksKey.getState(view.state)?.located !== marksKey.getState(before)?.located) clearLater();
        },
        destroy() {
          stop();
          win?.removeEventListener('resize', clearLater);
          if (frame !== null) win?.cancelAnimationFrame(frame);
        },
      };
    },
  });
}

// Room left between an edit and what lay over it.
const CLEARANCE_PX = 8;

// Scrolls the editor's scroller so that no edit in view lies under an element held over
// the lower half of the view (the banner, sticky at the bottom of the scrolled area): each
// part of an edit (its new text and its pills) is checked at its middle.
function keepClear(editor: HTMLElement): void {
  const doc = editor.ownerDocument;
  if (typeof doc.elementFromPoint !== 'function') return;
  const scroller = scrollerOf(editor);
  const view = scroller.getBoundingClientRect();
  const height = doc.defaultView?.innerHeight ?? view.bottom;
  const middle = (Math.max(view.top, 0) + Math.min(view.bottom, height)) / 2;
  let needed = 0;
  for (const widget of editor.querySelectorAll<HTMLElement>('.pm-proposal')) {
    const box = widget.getBoundingClientRect();
    for (const part of [...widget.children] as HTMLElement[]) {
      const at = part.getBoundingClientRect();
      const hit = doc.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
      if (!hit || editor.contains(hit) || !scroller.contains(hit)) continue;
      // The element over the edit: the outermost one around the hit that is not the
      // editor's own.
      let cover: Element = hit;
      while (cover.parentElement && cover.parentElement !== scroller && !cover.parentElement.contains(editor)) cover = cover.parentElement;
      const top = cover.getBoundingClientRect().top;
      if (top > middle) needed = Math.max(needed, box.bottom + CLEARANCE_PX - top);
    }
  }
  if (needed > 0) scroller.scrollTop += Math.ceil(needed);
}
