// Tests of the real program: the built `quillo` (QUILLO_BIN) started in its automation
// mode on a private X server and driven through WebKitWebDriver. `make test` runs them
// after the native build.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import RetriedReporter from './retried.ts';
import WeightedShards from './shards.ts';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e-app/**/*.app.ts'],
    environment: 'node',
    // Beside the other test stages a scenario takes several times its quiet time: one that
    // starts the real Claude tool, 7 s alone, took up to 69 s there. A scenario that
    // outlives its limit goes on in the background while its retry starts, so the limit
    // is generous.
    testTimeout: 180_000,
    hookTimeout: 60_000,
    // One program at a time: the typing scenarios press real keys on the X server, which
    // go to whichever window has the focus. `make test-app` runs shards (--shard) side by
    // side, each on an X server of its own.
    fileParallelism: false,
    sequence: { sequencer: WeightedShards },
    // As in the browser tests: a scenario that fails runs once more, with a fresh program
    // and home folder, before it counts as failed; those that passed only then are named
    // at the end of the run.
    retry: 1,
    reporters: ['default', new RetriedReporter()],
  },
});
