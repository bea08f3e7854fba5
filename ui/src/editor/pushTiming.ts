// When an editor hands its typing on: once typing pauses, else in small batches. The
// document editor pushes its text to the session on this timing (held longer while keys
// keep coming into a long note: see typingPace), and the design view's frame reports its
// active edit on it, so both reach the recovery journal alike.

// While typing goes on, changes are handed on at least this often...
export const PUSH_INTERVAL_MS = 500;
// ...and otherwise once typing pauses this long.
export const PUSH_DELAY_MS = 250;
