// The review of the agent's proposed edits, as a feature of the frame: the pending
// proposals of the active document, the marks the editor shows, and the banner that
// counts them and reveals the first.
import type { ProposalDto } from '../backend/areas/proposals';
import type { FrameFeature, FrameApi } from '../frame/api';
import { showBlockAt } from '../editor';
import { firstProposalAt, proposalMarks, ProposalReviewStore, type ProposalMarksSource, type ReviewBackend } from '../document';
import { ProposalBanner } from './ProposalBanner';

const NO_PROPOSALS: readonly ProposalDto[] = [];

export function reviewFeature(backend: ReviewBackend): FrameFeature {
  return (frame) => {
    const store = new ProposalReviewStore(backend);
    // An accept first saves what was typed, so it never writes over the newest words.
    store.setFlush(() => frame.files.flushActiveDocument());
    // Proposal marks show in the write mode, or once "Review proposed edits" was chosen.
    const visible = () => store.list.length > 0 && (frame.modes.current === 'write' || frame.modes.state.review);
    const marks: ProposalMarksSource = {
      visibleProposals: () => (visible() ? store.list : NO_PROPOSALS),
      subscribe: (listener) => {
        const stops = [store.subscribe(listener), frame.modes.subscribe(listener)];
        return () => stops.forEach((stop) => stop());
      },
      accept: (id) => void store.accept(id),
      reject: (id) => void store.reject(id),
    };
    const Banner = () => <ProposalBanner store={store} onReview={() => reveal(frame)} />;
    frame.provide({ proposals: store, review: { store, marks, Banner } });
    frame.addEditorPlugins(proposalMarks(marks));
    frame.onStart(() => followCanvas(frame));
  };
}

// The banner's count: the marks show (as "Review proposed edits" does) and the first
// waiting edit comes into view.
function reveal(frame: FrameApi): void {
  frame.modes.setReview(true);
  const editor = frame.editor;
  if (!editor || editor.destroyed) return;
  // In a long document the edit's block may be drawn only once it is asked for.
  const at = firstProposalAt(editor.view.state);
  if (at !== null) showBlockAt(editor.view, at);
  const first = editor.view.dom.querySelector('.pm-proposal:not(.is-stale)') ?? editor.view.dom.querySelector('.pm-proposal');
  first?.scrollIntoView({ block: 'center' });
}

// In the augmented mode the proposals are listed again once no frame has a request in
// flight, and as soon as a frame's agent has finished a proposal call, so that an edit it
// proposed for the article shows while the agent is still answering. Returns the stop.
function followCanvas(frame: FrameApi): () => void {
  const canvas = frame.parts.canvas;
  let running = canvas.framesRunning();
  let proposed = canvas.proposalCalls();
  const canvasChanged = () => {
    const was = running;
    const proposedBefore = proposed;
    running = canvas.framesRunning();
    proposed = canvas.proposalCalls();
    const session = frame.controller.session;
    const listAgain = (was && !running) || proposed > proposedBefore;
    if (listAgain && frame.modes.current === 'augmented' && session) void frame.parts.proposals.refresh(session.id);
  };
  return canvas.subscribe(canvasChanged);
}
