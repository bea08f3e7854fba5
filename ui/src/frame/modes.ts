// Which surface the frame shows: the write mode (the document alone) or the augmented
// mode (the document beside the canvas), and whether proposal marks are shown outside
// the write mode.
import { Store } from '../lib/store';

export type Mode = 'write' | 'augmented';

export interface ModeState {
  current: Mode;
  // Set by "Review proposed edits"; stays set for the rest of the run.
  review: boolean;
}

export class ModeStore extends Store<ModeState> {
  constructor() {
    super({ current: 'write', review: false });
  }

  get current(): Mode {
    return this.state.current;
  }

  // "canvas" is the older name of the augmented mode.
  set(mode: Mode | 'canvas'): void {
    this.patch({ current: mode === 'canvas' ? 'augmented' : mode });
  }

  setReview(review: boolean): void {
    this.patch({ review });
  }
}
