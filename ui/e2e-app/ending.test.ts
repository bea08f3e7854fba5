// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAllNow, endAtExit, endRun, IN_FLIGHT_MS, InFlight, trackCommands } from './ending.ts';

// A promise settled from outside.
function later<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// A run as the harness ends it: the driver's executor, whose commands the test answers
// (in the order sent), and the program and driver, whose ends are logged and whose exits
// the test decides. `before` sends the commands in flight when the ending starts.
function run(before: (execute: (command: string) => Promise<unknown>) => void = () => {}) {
  const log: string[] = [];
  const answers: ReturnType<typeof later<unknown>>[] = [];
  const inFlight = new InFlight();
  const executor = trackCommands(
    {
      execute(_command: unknown) {
        answers.push(later<unknown>());
        return answers.at(-1)!.promise;
      },
    },
    inFlight,
  );
  const execute = (command: string) => executor.execute(command);
  before(execute);
  const programExit = later();
  const ending = endRun(
    inFlight,
    async () => {
      log.push('program ended');
      await programExit.promise;
      log.push('program gone');
    },
    async () => {
      log.push('driver ended');
    },
  );
  return { log, answers, inFlight, execute, programExit, ending };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('ending a real-program run', () => {
  it('waits for a screenshot in flight, then ends the program, and the driver only once the program is gone', async () => {
    let screenshot!: Promise<unknown>;
    const { log, answers, programExit, ending } = run((execute) => {
      screenshot = execute('takeScreenshot');
    });
    await vi.advanceTimersByTimeAsync(IN_FLIGHT_MS - 1);
    expect(log).toEqual([]);
    answers[0]!.resolve('iVBORw0KGgo');
    await vi.advanceTimersByTimeAsync(0);
    expect(await screenshot).toBe('iVBORw0KGgo');
    expect(log).toEqual(['program ended']);
    programExit.resolve();
    await ending;
    expect(log).toEqual(['program ended', 'program gone', 'driver ended']);
  });

  it('counts an answer that is an error as answered, and still hands the error to the caller', async () => {
    let click!: Promise<unknown>;
    const { log, answers, programExit, ending } = run((execute) => {
      click = execute('elementClick');
    });
    answers[0]!.reject(new Error('stale element reference'));
    await expect(click).rejects.toThrow('stale element reference');
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['program ended']);
    programExit.resolve();
    await ending;
    expect(log).toEqual(['program ended', 'program gone', 'driver ended']);
  });

  it('waits for commands sent while it waits, and past its bound ends the program before the driver all the same', async () => {
    const { log, answers, inFlight, execute, programExit, ending } = run((execute) => {
      void execute('findElements');
    });
    // A scenario that ran out of time goes on polling: its next command comes as the
    // first is answered, and that one is never answered.
    void execute('takeScreenshot');
    answers[0]!.resolve([]);
    await vi.advanceTimersByTimeAsync(IN_FLIGHT_MS - 1);
    expect(log).toEqual([]);
    expect(inFlight.count).toBe(1);

    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['program ended']);
    programExit.resolve();
    await ending;
    expect(log).toEqual(['program ended', 'program gone', 'driver ended']);
    expect(inFlight.count).toBe(1);
  });

  it('ends at once when nothing is in flight', async () => {
    const { log, programExit, ending } = run();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['program ended']);
    programExit.resolve();
    await ending;
    expect(log).toEqual(['program ended', 'program gone', 'driver ended']);
  });

  it('at the test process exit ends each run still going, its program before its driver, and not the runs stopped', () => {
    const log: string[] = [];
    const forgetFirst = endAtExit(
      () => log.push('first program'),
      () => log.push('first driver'),
    );
    endAtExit(
      () => log.push('second program'),
      () => log.push('second driver'),
    );
    forgetFirst();
    endAllNow();
    expect(log).toEqual(['second program', 'second driver']);
    endAllNow();
    expect(log).toHaveLength(2);
  });
});
