// A Vitest reporter for the runs that try a failed test once more (the browser tests and
// the real-program scenarios): it names every test that passed only on a later try, so a
// fault that shows in some runs is seen even when the run passes. After the summary it
// lists them and prints their count last; with QUILLO_RETRIED naming a file, it also
// adds one line per such test there (`make test` shows them in its stages' table).
import { appendFileSync } from 'node:fs';
import type { Reporter, TestModule } from 'vitest/node';

export interface RetriedOptions {
  // Where the lines go (the terminal by default).
  print?: (line: string) => void;
  // The file the names are added to (QUILLO_RETRIED by default).
  file?: string;
}

// "<file> > <suite> > <test>" of every test that passed after a failed try, in run order.
export function retriedTests(modules: ReadonlyArray<TestModule>): string[] {
  const names: string[] = [];
  for (const module of modules) {
    for (const test of module.children.allTests()) {
      if (test.result().state === 'passed' && (test.diagnostic()?.retryCount ?? 0) > 0) {
        names.push(`${module.relativeModuleId} > ${test.fullName}`.replace(/\s*\n\s*/g, ' '));
      }
    }
  }
  return names;
}

export function retriedCount(count: number): string {
  return `${count} ${count === 1 ? 'test' : 'tests'} passed only on a second try`;
}

export default class RetriedReporter implements Reporter {
  readonly #print: (line: string) => void;
  readonly #file: string | undefined;

  constructor(options: RetriedOptions = {}) {
    this.#print = options.print ?? ((line) => process.stdout.write(`${line}\n`));
    this.#file = options.file ?? (process.env.QUILLO_RETRIED || undefined);
  }

  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const names = retriedTests(modules);
    if (names.length === 0) return;
    this.#print(' Passed only on a second try:');
    for (const name of names) this.#print(`   ${name}`);
    this.#print(` ${retriedCount(names.length)}`);
    if (this.#file) appendFileSync(this.#file, names.map((name) => `${name}\n`).join(''));
  }
}
