// The PDF reader's web worker: pdf.js's worker code answers the reader on this
// worker's own message port as soon as it is loaded.
import 'pdfjs-dist/build/pdf.worker.mjs';
