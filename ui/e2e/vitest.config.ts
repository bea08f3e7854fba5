// Browser tests: the built front end (ui/dist) served on 127.0.0.1 and driven in
// Debian's Chromium through playwright-core.
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import RetriedReporter from '../e2e-app/retried.ts';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 60_000,
    // A wait on the page that names no limit of its own gets the settling time the tests
    // give the page elsewhere, not vitest's 1 s, which a browser starved of processor time
    // misses now and then.
    expect: { poll: { timeout: 15_000 } },
    hookTimeout: 60_000,
    // Each file drives a browser of its own with a fresh profile, so files run side by
    // side: one browser for every two cores (one at a time on a small machine).
    maxWorkers: Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2))),
    // A browser starved of processor time by its neighbours now and then drops a key or
    // leaves a step waiting past the test's limit; such a test runs once more, in a fresh
    // browser, before it counts as failed. Each test that passed only then is named at
    // the end of the run.
    retry: 1,
    reporters: ['default', new RetriedReporter()],
  },
});
