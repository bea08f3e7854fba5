// Durations of steps that a benchmark of the real program reads. They are kept only
// while the page has a `quilloTimings` object (the benchmark's script sets it); at any
// other time nothing is recorded.
type Sink = Record<string, number[]>;

export function recordSince(step: string, start: number): void {
  const sink = (globalThis as { quilloTimings?: Sink }).quilloTimings;
  if (sink) (sink[step] ??= []).push(performance.now() - start);
}

// A count that goes with a step (how much of the document it went through).
export function recordCount(step: string, count: number): void {
  const sink = (globalThis as { quilloTimings?: Sink }).quilloTimings;
  if (sink) (sink[step] ??= []).push(count);
}
