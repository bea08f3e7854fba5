// When an editor hands its typing on: at once after a pause, else in small batches. The
// document editor pushes its text to the session on this timing, and the design view's
// frame reports its active edit on it, so both reach the recovery journal alike.

// After a push, further changes wait this long for the next one...
export const PUSH_INTERVAL_MS = 500;
// ...and are otherwise pushed once typing pauses this long.
export const PUSH_DELAY_MS = 250;
