// Work on a whole note (writing it out as text, journalling it, saving it) waits for the
// keys that are coming: a key is followed by more while they keep arriving at the pace
// the page has been taking them, so such work runs once they pause. It is held at most
// for a time that grows with what that work last cost, so that while typing goes on the
// page spends a small share of its time on it, however long the note or slow the
// machine, and never one whole-note round per key.

import { PUSH_DELAY_MS } from './pushTiming';

// The keys are counted from when the page is done with each (the end of the frame that
// shows it), not from when it arrived: on a busy processor that frame takes longer than
// any fixed pause, and the next key waiting in the window reaches the page only once the
// page is done with the one before. The first key after a pause is taken as the only
// one, so that it is handed on (and journalled) once it is shown; after a second key,
// keys count as paused this long after the page is done with the last one at least...
export const QUIET_MS = PUSH_DELAY_MS;
// ...or one and a half times the longest of the last three waits from the page being done
// with a key to the next key, or as long as the page took with the last key (the window
// has work of its own with each key, which grows alike), up to this long.
export const QUIET_LONGEST_MS = 3000;
const PACE_GAPS = 3;
// A wait longer than this is a pause, not the pace of typing.
const PAUSE_MS = 2000;
// While keys keep coming, held work runs at the latest after this many times what the
// whole-note work last cost (or its own shortest hold, when longer).
export const HOLD_FACTOR = 10;
// A frame that never comes (a hidden window draws none) ends this long after its key.
const FRAME_LONGEST_MS = 1000;
// While the page is not done with a key, held work looks again this often.
const FRAME_CHECK_MS = 16;

// Calls `done` once the frame after the current task has been drawn.
function afterFrame(done: () => void): void {
  const timer = setTimeout(done, FRAME_LONGEST_MS);
  requestAnimationFrame(() =>
    setTimeout(() => {
      clearTimeout(timer);
      done();
    }, 0),
  );
}

export class TypingPace {
  readonly #afterFrame: (done: () => void) => void;
  // When the page was done with the last key; null while it is not.
  #done: number | null = -Infinity;
  #key = 0;
  #gaps: number[] = [];
  // How long the page took with the last key.
  #took = 0;
  // What each kind of whole-note work cost the page the last time it ran.
  readonly #costs = new Map<string, number>();

  constructor(frame: (done: () => void) => void = afterFrame) {
    this.#afterFrame = frame;
  }

  // A key has changed the note.
  typed(now = Date.now()): void {
    // A key that came while the page was still busy with the one before waited for it.
    const gap = this.#done === null ? 0 : now - this.#done;
    if (gap < PAUSE_MS) this.#gaps = [...this.#gaps.slice(1 - PACE_GAPS), gap];
    else this.#gaps = [];
    this.#done = null;
    const key = ++this.#key;
    this.#afterFrame(() => {
      if (key !== this.#key || this.#done !== null) return;
      this.#done = Date.now();
      this.#took = this.#done - now;
    });
  }

  // How long from `now` until the keys count as paused (0 when they are), or until it
  // is worth looking again while the page is not done with the last key.
  quietIn(now = Date.now()): number {
    if (this.#done === null) return FRAME_CHECK_MS;
    if (this.#gaps.length === 0) return 0;
    const quiet = Math.min(QUIET_LONGEST_MS, Math.max(QUIET_MS, 1.5 * Math.max(0, ...this.#gaps), this.#took));
    return Math.max(0, this.#done + quiet - now);
  }

  // Whole-note work of one kind took this long, until it was done (a journal write or a
  // save counts until the back end answered: on a machine whose processor the page
  // shares with the program, that time is taken from the keys too).
  worked(kind: string, ms: number): void {
    this.#costs.set(kind, ms);
  }

  // The longest work asked for `least` after its first asking is held while keys come.
  hold(least: number): number {
    let cost = 0;
    for (const ms of this.#costs.values()) cost += ms;
    return Math.max(least, HOLD_FACTOR * cost);
  }
}

// The pace of the keys typed into this page's editors.
export const typingPace = new TypingPace();

// One kind of whole-note work, run on a timer after the keys that are coming.
export class AfterKeys {
  readonly #run: () => void;
  readonly #pace: TypingPace;
  #timer: ReturnType<typeof setTimeout> | undefined;
  // When the run was first asked for since it last ran, and its shortest hold.
  #since: number | undefined;
  #least = 0;

  constructor(run: () => void, pace: TypingPace) {
    this.#run = run;
    this.#pace = pace;
  }

  get pending(): boolean {
    return this.#timer !== undefined;
  }

  // Runs the work `delay` from now (in place of an earlier time asked for), or once the
  // keys coming then pause, or at the latest the pace's hold after it was first asked
  // for (not `least` before).
  schedule(delay: number, least: number): void {
    clearTimeout(this.#timer);
    const now = Date.now();
    this.#since ??= now;
    this.#least = least;
    this.#timer = setTimeout(() => this.#due(), Math.max(0, Math.min(delay, this.#left(now))));
  }

  // Runs the work in a task of its own right after this one, keys coming or not: for
  // work that follows other work that has waited for them.
  soon(): void {
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.cancel();
      this.#run();
    }, 0);
  }

  cancel(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#since = undefined;
  }

  // How long from `now` the run may still be held.
  #left(now: number): number {
    return (this.#since ?? now) + this.#pace.hold(this.#least) - now;
  }

  #due(): void {
    const now = Date.now();
    const quiet = this.#pace.quietIn(now);
    const left = this.#left(now);
    if (quiet > 0 && left > 0) {
      this.#timer = setTimeout(() => this.#due(), Math.min(quiet, left));
      return;
    }
    this.cancel();
    this.#run();
  }
}
