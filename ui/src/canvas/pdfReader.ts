// Reading the text out of a PDF. pdf.js parses the file only inside a web worker of our
// own, started from the front end's worker script and handed to pdf.js as its port, with
// evaluation and font faces off. pdf.js's main-thread stand-in ("fake worker") is never
// used: when no worker starts, the PDF is not read.
//
// Every wait is bounded: the library and the worker script load within 15 s, opening the
// document within 15 s, and the whole reading within 90 s. Every path ends by destroying
// the loading task, terminating the worker and revoking the script's object URL.
import { MAX_TEXT_CHARS } from './references';

export type PdfErrorKind = 'worker' | 'corrupt' | 'timeout' | 'no-text' | 'password';

export class PdfError extends Error {
  readonly kind: PdfErrorKind;
  constructor(kind: PdfErrorKind, message: string) {
    super(message);
    this.name = 'PdfError';
    this.kind = kind;
  }
}

const COULD_NOT_READ = 'this PDF could not be read';
export const PDF_TEXTS = {
  libraryLate: `${COULD_NOT_READ}: the PDF library did not load in time`,
  readerLate: `${COULD_NOT_READ}: the PDF reader did not load in time`,
  readerNotLoaded: `${COULD_NOT_READ}: the PDF reader could not be loaded`,
  failedToStart: `${COULD_NOT_READ}: the PDF reader failed to start`,
  nonsense: `${COULD_NOT_READ}: the PDF reader sent nonsense`,
  noAnswer: `${COULD_NOT_READ}: the PDF reader did not answer`,
  tooLong: 'this PDF took too long to read',
  stopped: `${COULD_NOT_READ}: the PDF reader stopped`,
  corrupt: COULD_NOT_READ,
  password: 'this PDF is password-protected',
  noText: 'this PDF has no text layer — it looks like a scan or an image-only export',
} as const;

export const LOAD_MS = 15_000;
export const OPEN_MS = 15_000;
export const READ_MS = 90_000;
export const DESTROY_MS = 1_000;
export const MAX_PAGES = 200;
export const WORKER_NAME = 'quillo-pdf';

// The parts of pdf.js the reader uses.
export interface PdfTextItem {
  str?: string;
  hasEOL?: boolean;
}
export interface PdfPage {
  getTextContent(): Promise<{ items: readonly PdfTextItem[] }>;
}
export interface PdfDocument {
  numPages: number;
  getPage(n: number): Promise<PdfPage>;
}
export interface PdfLoadingTask {
  promise: Promise<PdfDocument>;
  destroy(): Promise<void>;
}
export interface PdfWorkerHandle {
  destroy(): void;
}
export interface PdfLibrary {
  pdfWorkerUrl: string;
  PDFWorker: new (params: { name: string; port: Worker }) => PdfWorkerHandle;
  getDocument(params: {
    data: Uint8Array;
    worker: PdfWorkerHandle;
    isEvalSupported: false;
    disableFontFace: true;
    useSystemFonts: false;
    stopAtErrors: false;
  }): PdfLoadingTask;
}

export interface PdfReaderDeps {
  loadLibrary(): Promise<PdfLibrary>;
  // The worker script's text, from the app's own assets.
  fetchScript(url: string, signal: AbortSignal): Promise<string>;
  createWorker(url: string, options: WorkerOptions): Worker;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
}

export interface PdfText {
  text: string;
  // The number of the last page read.
  pages: number;
  totalPages: number;
  partial: boolean;
}

type StartMode = 'url' | 'blob';
type Stage = 'opening' | 'page' | 'text' | 'loading';

const KNOWN_ERRORS = new Set([
  'TypeError',
  'SyntaxError',
  'ReferenceError',
  'SecurityError',
  'DataCloneError',
  'NotSupportedError',
  'UnknownErrorException',
]);

// The reader's error for a failure while reading at the given stage.
export function readingError(error: unknown, stage: Stage): PdfError {
  if (error instanceof PdfError) return error;
  const name = typeof error === 'object' && error !== null && 'name' in error ? String(error.name) : '';
  const message = typeof error === 'object' && error !== null && 'message' in error ? String(error.message) : '';
  if (name === 'PasswordException') return new PdfError('password', PDF_TEXTS.password);
  if (message.toLowerCase().includes('worker')) return new PdfError('worker', PDF_TEXTS.stopped);
  if (name === 'InvalidPDFException') return new PdfError('corrupt', PDF_TEXTS.corrupt);
  const shown = KNOWN_ERRORS.has(name) ? name : 'ReaderError';
  return new PdfError(stage === 'loading' ? 'worker' : 'corrupt', `${COULD_NOT_READ}: the PDF reader failed (${stage}/${shown})`);
}

// The promise, or a rejection with the error when it takes longer than `ms`.
function within<T>(promise: Promise<T>, ms: number, late: () => Error): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(late()), Math.max(0, ms));
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// A worker script is a module when its address says so or a line of it starts with an
// import or export statement.
export function isModuleScript(url: string, script: string): boolean {
  if (/[?&]type=module(&|$)/.test(url)) return true;
  return /^[ \t]*(import|export)(\s|[{*"'])/m.test(script);
}

// The order in which to try starting the worker.
export const startModes = (module: boolean): StartMode[] => (module ? ['url', 'blob'] : ['blob', 'url']);

export class PdfReader {
  readonly #deps: PdfReaderDeps;
  #library: Promise<PdfLibrary> | null = null;

  constructor(deps: PdfReaderDeps) {
    this.#deps = deps;
  }

  // pdf.js, loaded once; a failed load is tried again next time.
  #loadLibrary(): Promise<PdfLibrary> {
    if (!this.#library) {
      const loading = this.#deps.loadLibrary();
      this.#library = loading;
      loading.catch(() => {
        if (this.#library === loading) this.#library = null;
      });
    }
    return within(this.#library, LOAD_MS, () => new PdfError('timeout', PDF_TEXTS.libraryLate)).catch((error) => {
      throw readingError(error, 'loading');
    });
  }

  async #fetchScript(url: string): Promise<string> {
    const abort = new AbortController();
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      abort.abort();
    }, LOAD_MS);
    try {
      // The fetch may ignore the signal; the deadline holds anyway.
      return await within(this.#deps.fetchScript(url, abort.signal), LOAD_MS, () => new PdfError('timeout', PDF_TEXTS.readerLate));
    } catch (error) {
      if (late || (error instanceof PdfError && error.kind === 'timeout')) throw new PdfError('timeout', PDF_TEXTS.readerLate);
      throw new PdfError('worker', PDF_TEXTS.readerNotLoaded);
    } finally {
      clearTimeout(timer);
    }
  }

  async read(data: Uint8Array): Promise<PdfText> {
    const library = await this.#loadLibrary();
    const url = library.pdfWorkerUrl;
    const script = await this.#fetchScript(url);
    let last: PdfError | null = null;
    for (const mode of startModes(isModuleScript(url, script))) {
      try {
        return await this.#attempt(library, mode, url, script, data);
      } catch (error) {
        const failure = error instanceof PdfError ? error : readingError(error, 'loading');
        if (failure.kind !== 'worker') throw failure;
        last = failure;
      }
    }
    throw last ?? new PdfError('worker', PDF_TEXTS.failedToStart);
  }

  // One reading with the worker started in the given mode.
  async #attempt(library: PdfLibrary, mode: StartMode, url: string, script: string, data: Uint8Array): Promise<PdfText> {
    const deps = this.#deps;
    const started = Date.now();
    const left = () => READ_MS - (Date.now() - started);
    let objectUrl: string | null = null;
    let worker: Worker | null = null;
    let handle: PdfWorkerHandle | null = null;
    let task: PdfLoadingTask | null = null;
    // Rejects when the worker reports an error or a message it cannot take.
    let broke!: (error: PdfError) => void;
    const broken = new Promise<never>((_resolve, reject) => (broke = reject));
    broken.catch(() => undefined);
    const watch = <T>(promise: Promise<T>) => Promise.race([promise, broken]);
    try {
      try {
        if (mode === 'blob') objectUrl = deps.createObjectURL(new Blob([script], { type: 'text/javascript' }));
        worker = deps.createWorker(objectUrl ?? url, {
          type: isModuleScript(url, script) ? 'module' : 'classic',
          name: WORKER_NAME,
        });
        worker.addEventListener('error', () => broke(new PdfError('worker', PDF_TEXTS.failedToStart)));
        worker.addEventListener('messageerror', () => broke(new PdfError('worker', PDF_TEXTS.nonsense)));
        handle = new library.PDFWorker({ name: WORKER_NAME, port: worker });
      } catch {
        throw new PdfError('worker', PDF_TEXTS.failedToStart);
      }

      let doc: PdfDocument;
      try {
        task = library.getDocument({
          data: data.slice(),
          worker: handle,
          isEvalSupported: false,
          disableFontFace: true,
          useSystemFonts: false,
          stopAtErrors: false,
        });
        doc = await within(watch(task.promise), Math.min(OPEN_MS, left()), () => new PdfError('timeout', PDF_TEXTS.noAnswer));
      } catch (error) {
        throw readingError(error, 'opening');
      }

      const total = doc.numPages;
      const last = Math.min(total, MAX_PAGES);
      const texts: string[] = [];
      let sum = 0;
      let pages = 0;
      const tooLong = () => new PdfError('timeout', PDF_TEXTS.tooLong);
      for (let n = 1; n <= last && sum < MAX_TEXT_CHARS; n++) {
        let page: PdfPage;
        try {
          page = await within(watch(doc.getPage(n)), left(), tooLong);
        } catch (error) {
          throw readingError(error, 'page');
        }
        let text: string;
        try {
          const content = await within(watch(page.getTextContent()), left(), tooLong);
          text = content.items.map((item) => (item.str ?? '') + (item.hasEOL ? '\n' : '')).join('');
        } catch (error) {
          throw readingError(error, 'text');
        }
        if (text.trim() !== '') texts.push(text.trim());
        sum += text.length;
        pages = n;
      }
      const text = texts.join('\n\n').trim();
      if (text === '') throw new PdfError('no-text', PDF_TEXTS.noText);
      return { text, pages, totalPages: total, partial: pages < total || sum >= MAX_TEXT_CHARS };
    } finally {
      if (task) await within(task.destroy(), DESTROY_MS, () => new Error('late')).catch(() => undefined);
      try {
        handle?.destroy();
      } catch {
        // Already gone with its task.
      }
      worker?.terminate();
      if (objectUrl !== null) deps.revokeObjectURL(objectUrl);
    }
  }
}

// The reader as the app runs it: pdf.js from its own chunk, the worker script fetched
// from the app's assets.
export const defaultPdfReader = (): PdfReader =>
  new PdfReader({
    loadLibrary: () => import('./pdf') as unknown as Promise<PdfLibrary>,
    fetchScript: async (url, signal) => {
      const address = new URL(url, location.href);
      // Compared part by part: the app's own scheme has no origin of its own.
      if (address.protocol !== location.protocol || address.host !== location.host) throw new Error('the worker script is not one of our assets');
      const response = await fetch(address, { signal });
      if (!response.ok) throw new Error(`worker script: ${response.status}`);
      return response.text();
    },
    createWorker: (url, options) => new Worker(url, options),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
  });
