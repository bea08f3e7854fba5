// Writes of one record made in turn, each once the one before has settled, and a timed
// write that gathers the changes of a short while into one.
export class WriteQueue<W> {
  readonly #write: (write: W) => Promise<void>;
  readonly #delayMs: number;
  #chain: Promise<void> = Promise.resolve();
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(write: (write: W) => Promise<void>, delayMs: number) {
    this.#write = write;
    this.#delayMs = delayMs;
  }

  // A timed write is waiting.
  get waiting(): boolean {
    return this.#timer !== null;
  }

  // Runs the write after the delay unless it is scheduled again or cancelled meanwhile;
  // a timed write has nobody to tell of its failure.
  schedule(write: () => Promise<void>): void {
    this.cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      write().catch(() => undefined);
    }, this.#delayMs);
  }

  cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  // Queues a write after every one queued before; the promise tells how it went.
  enqueue(write: W): Promise<void> {
    const step = this.#chain.then(() => this.#write(write));
    this.#chain = step.catch(() => undefined);
    return step;
  }

  // Settles once every write queued so far is done; never rejects.
  settled(): Promise<void> {
    return this.#chain;
  }
}
