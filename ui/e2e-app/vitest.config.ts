// Tests of the real program: the built `quillo` (QUILLO_BIN) started in its automation
// mode on a private X server and driven through WebKitWebDriver. `make test` runs them
// after the native build.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e-app/**/*.app.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // As in the browser tests: a scenario that fails runs once more, with a fresh program
    // and home folder, before it counts as failed.
    retry: 1,
  },
});
