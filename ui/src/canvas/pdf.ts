// The PDF reader (pdf.js), a chunk of its own: loaded with import() when a PDF is first
// read. Its worker is a separate script, started as a web worker from pdfWorkerUrl.
export * from 'pdfjs-dist';
export { default as pdfWorkerUrl } from './pdfWorker?worker&url';
