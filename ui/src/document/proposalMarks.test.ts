import { EditorState, TextSelection } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProposalDto } from '../backend/types';
import { EXTERNAL, readText } from '../editor';
import { proposalMarks } from './proposalMarks';

const proposal = (id: number, old_text: string, new_text: string): ProposalDto => ({
  id,
  doc_id: 'plan.md',
  old_text,
  new_text,
  status: 'pending',
});

// A source whose list the test sets.
function source(list: readonly ProposalDto[]) {
  const listeners = new Set<() => void>();
  return {
    visibleProposals: vi.fn(() => list),
    subscribe: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
    accept: vi.fn(),
    reject: vi.fn(),
    show(next: readonly ProposalDto[]) {
      list = next;
      listeners.forEach((listener) => listener());
    },
  };
}

let views: EditorView[] = [];

function open(text: string, marks: ReturnType<typeof source>): EditorView {
  const { doc } = readText('plan.md', text);
  const view = new EditorView(document.body.appendChild(document.createElement('div')), {
    state: EditorState.create({ doc, plugins: [proposalMarks(marks)] }),
  });
  views.push(view);
  return view;
}

const removed = (view: EditorView) => [...view.dom.querySelectorAll('.pm-removed')].map((node) => node.textContent);
// The paragraph's text with the widgets in place: the added text (the pills are icons).
const shown = (view: EditorView) => view.dom.querySelector('p')!.textContent;

afterEach(() => {
  views.forEach((view) => view.destroy());
  views = [];
});

describe('proposal marks', () => {
  it('follow an edit typed before them, without locating the old text again', () => {
    const marks = source([proposal(0, 'plan', 'route')]);
    const view = open('We keep a plan.\n', marks);
    expect(shown(view)).toBe('We keep a planroute.');
    const located = marks.visibleProposals.mock.calls.length;

    // The typed words hold the old text too; the mark stays on the one it was on.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)).insertText('Our plan: '));
    expect(shown(view)).toBe('Our plan: We keep a planroute.');
    expect(removed(view)).toEqual(['plan']);
    expect(view.dom.querySelector('.pm-removed')!.previousSibling?.textContent).toBe('Our plan: We keep a ');
    expect(marks.visibleProposals.mock.calls.length).toBe(located);

    view.dom.querySelector<HTMLButtonElement>('.pm-pill-accept')!.click();
    expect(marks.accept).toHaveBeenCalledWith(0);
  });

  it('are located afresh when the shown proposals change or text is loaded from outside', () => {
    const marks = source([]);
    const view = open('We keep a plan.\n', marks);
    expect(removed(view)).toEqual([]);
    marks.show([proposal(3, 'keep', 'hold')]);
    expect(shown(view)).toBe('We keephold a plan.');

    const { doc } = readText('plan.md', 'We keep it. We keep a plan.\n');
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, doc.content).setMeta(EXTERNAL, true));
    expect(shown(view)).toBe('We keephold it. We keep a plan.');

    marks.show([]);
    expect(view.dom.querySelectorAll('.pm-removed, .pm-proposal')).toHaveLength(0);
    // A gone editor follows nothing.
    view.destroy();
    marks.show([proposal(3, 'keep', 'hold')]);
  });
});
