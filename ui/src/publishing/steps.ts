// The publishing controller's steps: one runs at a time, and a step called meanwhile is
// ignored. Each step raises the generation, and a reply that arrives after the generation
// moved on (an interruption, or disposal) is dropped.
import { errorActionOf, failureText, type ErrorAction } from './texts';

// What the steps show: the running step's label and the last step's failure.
export interface StepState {
  busy: string | null;
  error: string | null;
  errorAction: ErrorAction | null;
}

// Thrown out of a step whose generation is no longer current: nothing more is kept.
export class Superseded extends Error {}

const waitFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class StepRunner {
  readonly #patch: (change: Partial<StepState>) => void;
  readonly #sleep: (ms: number) => Promise<void>;
  #generation = 0;
  #disposed = false;
  // A step's body is running (busy may have been cleared by an interruption meanwhile).
  #running = false;

  constructor(patch: (change: Partial<StepState>) => void, sleep: (ms: number) => Promise<void> = waitFor) {
    this.#patch = patch;
    this.#sleep = sleep;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  get running(): boolean {
    return this.#running;
  }

  current(generation: number): boolean {
    return !this.#disposed && generation === this.#generation;
  }

  // Invalidates the running step (its replies are dropped) and lets another begin: true
  // when a step was running.
  interrupt(): boolean {
    if (!this.#running) return false;
    this.#generation++;
    this.#running = false;
    return true;
  }

  // Runs a step: ignored while another runs; its failure becomes the shown error, unless
  // the step was superseded.
  async run(label: string, body: (generation: number) => Promise<void>): Promise<void> {
    if (this.#running || this.#disposed) return;
    this.#running = true;
    const generation = ++this.#generation;
    this.#patch({ busy: label, error: null, errorAction: null });
    try {
      await body(generation);
    } catch (error) {
      if (this.current(generation) && !(error instanceof Superseded)) {
        this.#patch({ error: failureText(error), errorAction: errorActionOf(error) });
      }
    } finally {
      if (this.current(generation)) {
        this.#running = false;
        this.#patch({ busy: null });
      }
    }
  }

  // The reply, unless the step was superseded while it was on its way.
  async ask<T>(generation: number, reply: Promise<T>): Promise<T> {
    let value: T;
    try {
      value = await reply;
    } catch (error) {
      if (!this.current(generation)) throw new Superseded();
      throw error;
    }
    if (!this.current(generation)) throw new Superseded();
    return value;
  }

  async pause(generation: number, ms: number): Promise<void> {
    await this.ask(generation, this.#sleep(ms));
  }

  dispose(): void {
    this.#disposed = true;
    this.#generation++;
  }
}
