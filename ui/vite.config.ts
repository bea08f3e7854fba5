/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { iifeScript } from './tools/iifeScript.ts';
import { poppins } from './tools/poppins.ts';

// The Word and PDF code is big and needed rarely, so each part is its own entry
// chunk, loaded with import() when first used; the main script stays small.
const lazyChunks = {
  importDocx: 'src/lib/importDocx.ts',
  exportDocx: 'src/import/exportDocx.ts',
  pdf: 'src/canvas/pdf.ts',
};

export default defineConfig({
  plugins: [poppins(), iifeScript()],
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The program embeds every file; maps would only make it bigger.
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      input: { index: 'index.html', ...lazyChunks },
      preserveEntrySignatures: 'exports-only',
    },
  },
  test: {
    environment: 'jsdom',
    // Each test file gets a fresh worker and its own DOM either way; a thread starts far
    // faster than a process, and most of a file's time is setting up its DOM.
    pool: 'threads',
    // make test runs these beside the browser tests and the real-program scenarios; a
    // test with a large input can then take several times its quiet time.
    testTimeout: 30_000,
    include: ['src/**/*.test.{ts,tsx}', 'e2e-app/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
  },
});
