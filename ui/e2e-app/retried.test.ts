// @vitest-environment node
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { TestModule } from 'vitest/node';
import RetriedReporter from './retried.ts';

type State = 'passed' | 'failed' | 'skipped';

// A finished test file as Vitest hands it to reporters: each test with its outcome and
// how often it was tried again.
function module(file: string, tests: [name: string, state: State, retries: number][]): TestModule {
  return {
    relativeModuleId: file,
    children: {
      *allTests() {
        for (const [fullName, state, retryCount] of tests) {
          yield { fullName, result: () => ({ state }), diagnostic: () => ({ retryCount }) };
        }
      },
    },
  } as unknown as TestModule;
}

let folder: string | undefined;
afterEach(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
  folder = undefined;
});

describe('the retried-tests reporter', () => {
  it('names only the tests that passed after a failed try, then their count, and adds them to the file', async () => {
    folder = await mkdtemp(join(tmpdir(), 'quillo-retried-'));
    const file = join(folder, 'retried');
    const lines: string[] = [];
    const reporter = new RetriedReporter({ print: (line) => lines.push(line), file });
    reporter.onTestRunEnd([
      module('e2e/website.e2e.ts', [
        ['the workspace > saves the draft', 'passed', 1],
        ['the workspace > opens a page', 'passed', 0],
        ['the workspace > imports', 'failed', 1],
        ['the workspace > later', 'skipped', 0],
      ]),
      module('e2e/canvas.e2e.ts', [['moves a frame', 'passed', 1]]),
    ]);
    expect(lines).toEqual([
      ' Passed only on a second try:',
      '   e2e/website.e2e.ts > the workspace > saves the draft',
      '   e2e/canvas.e2e.ts > moves a frame',
      ' 2 tests passed only on a second try',
    ]);

    // A run with none prints nothing; the runs of one stage (its shards) add to one file.
    reporter.onTestRunEnd([module('e2e/a.e2e.ts', [['first time', 'passed', 0]])]);
    new RetriedReporter({ print: (line) => lines.push(line), file }).onTestRunEnd([
      module('e2e-app/review.app.ts', [['imports once', 'passed', 1]]),
    ]);
    expect(lines.at(-1)).toBe(' 1 test passed only on a second try');
    expect(await readFile(file, 'utf8')).toBe(
      'e2e/website.e2e.ts > the workspace > saves the draft\ne2e/canvas.e2e.ts > moves a frame\n' +
        'e2e-app/review.app.ts > imports once\n',
    );
  });
});
