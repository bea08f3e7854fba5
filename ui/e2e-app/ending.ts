// How a real-program run ends without WebKitWebDriver leaving a live program with a
// command in flight. WebKitGTK 2.50 frees the connection of a WebDriver client that goes
// away (WebKitWebDriver ending) but leaves it on the automation session, so the
// session's next answer calls into freed memory: a page screenshot, which waits for the
// web view's next paint, ended the program with SIGSEGV at that paint. The program is
// told nothing when the client leaves, so it cannot guard against it; the harness makes
// sure the client never leaves first.

// How long an ending run waits for the commands in flight: a page screenshot on a core
// shared with a busy loop took up to 4 s. The program ends before the driver either way.
export const IN_FLIGHT_MS = 10_000;

// The WebDriver commands sent and not yet answered (an answer that is an error counts).
export class InFlight {
  readonly #pending = new Set<Promise<unknown>>();

  track<T>(request: Promise<T>): Promise<T> {
    const settled = request.then(
      () => undefined,
      () => undefined,
    );
    this.#pending.add(settled);
    void settled.then(() => this.#pending.delete(settled));
    return request;
  }

  get count(): number {
    return this.#pending.size;
  }

  // True once none is in flight, false when some still are after `ms`; commands sent
  // meanwhile are waited for too.
  async settled(ms: number): Promise<boolean> {
    const deadline = Date.now() + ms;
    while (this.#pending.size > 0) {
      const left = deadline - Date.now();
      if (left <= 0) return false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([
        Promise.all([...this.#pending]),
        new Promise<void>((resolve) => (timer = setTimeout(resolve, left))),
      ]);
      clearTimeout(timer);
    }
    return true;
  }
}

// Sends every command of `executor` (selenium-webdriver's HTTP executor) through `inFlight`.
export function trackCommands<E extends { execute(command: unknown): Promise<unknown> }>(executor: E, inFlight: InFlight): E {
  const execute = executor.execute.bind(executor);
  executor.execute = (command: unknown) => inFlight.track(execute(command));
  return executor;
}

// Ends a run: waits (bounded) for the commands in flight, then ends the program and waits
// for it to be gone, and only then ends the driver. Each end resolves once its process
// has exited.
export async function endRun(
  inFlight: InFlight,
  endProgram: () => Promise<void>,
  endDriver: () => Promise<void>,
  ms = IN_FLIGHT_MS,
): Promise<void> {
  await inFlight.settled(ms);
  await endProgram();
  await endDriver();
}

// The runs going on in this test process, each as its synchronous end; a process that
// exits without stopping them (an interrupted run) ends each program before its driver.
// A program sent SIGKILL runs none of its code again, so its driver may go right after.
const running = new Set<() => void>();
let atExit = false;

export function endAtExit(endProgram: () => void, endDriver: () => void): () => void {
  if (!atExit) {
    atExit = true;
    process.once('exit', endAllNow);
  }
  const end = () => {
    endProgram();
    endDriver();
  };
  running.add(end);
  return () => running.delete(end);
}

export function endAllNow(): void {
  for (const end of running) end();
  running.clear();
}
