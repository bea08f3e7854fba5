import { afterEach, describe, expect, it, vi } from 'vitest';
import { extractText } from './extract';
import {
  PDF_TEXTS,
  PdfReader,
  type PdfDocument,
  type PdfLibrary,
  type PdfPage,
  type PdfTextItem,
} from './pdfReader';

const WORKER_URL = '/assets/pdfWorker-abc.js';
const CLASSIC = '(function(){ self.onmessage = function(){}; })();\nvar imports = 1;\n';
const MODULE = '// pdf.js\nimport "./chunk.js";\n';

class FakeWorker {
  readonly listeners = new Map<string, () => void>();
  terminated = false;
  constructor(
    readonly url: string,
    readonly options: WorkerOptions,
  ) {}
  addEventListener(type: string, listener: () => void) {
    this.listeners.set(type, listener);
  }
  fire(type: 'error' | 'messageerror') {
    this.listeners.get(type)?.();
  }
  terminate() {
    this.terminated = true;
  }
}

const never = <T>() => new Promise<T>(() => undefined);
const items = (...strs: string[]): PdfTextItem[] => strs.map((str) => ({ str, hasEOL: true }));
const page = (content: PdfTextItem[] | (() => Promise<never>)): PdfPage => ({
  getTextContent: typeof content === 'function' ? content : async () => ({ items: content }),
});
const doc = (pages: PdfPage[], numPages = pages.length): PdfDocument => ({
  numPages,
  getPage: async (n) => pages[(n - 1) % pages.length] as PdfPage,
});

interface Setup {
  script?: string;
  url?: string;
  // How each started worker behaves, by attempt; the last one holds for later attempts.
  workers?: ('ok' | 'error' | 'messageerror' | 'throws')[];
  open?: () => Promise<PdfDocument>;
  loadLibrary?: () => Promise<PdfLibrary>;
  fetchScript?: () => Promise<string>;
}

function setup(options: Setup = {}) {
  const workers: FakeWorker[] = [];
  const revoked: string[] = [];
  const created: string[] = [];
  const documents: Record<string, unknown>[] = [];
  const handles: string[] = [];
  let destroyed = 0;
  let tasks = 0;
  const behaviours = options.workers ?? ['ok'];
  const behaviourOf = (attempt: number) => behaviours[Math.min(attempt, behaviours.length - 1)];
  const failing = () => behaviourOf(workers.length - 1) !== 'ok';
  const library: PdfLibrary = {
    pdfWorkerUrl: options.url ?? WORKER_URL,
    PDFWorker: class {
      constructor({ name }: { name: string }) {
        handles.push(name);
      }
      destroy() {}
    },
    getDocument: (params) => {
      documents.push({ ...params, worker: undefined, data: undefined });
      tasks++;
      return {
        // A worker that fails never answers.
        promise: failing() ? never() : (options.open ?? (async () => doc([page(items('Hello'))])))(),
        destroy: async () => void destroyed++,
      };
    },
  };
  const reader = new PdfReader({
    loadLibrary: options.loadLibrary ?? (async () => library),
    fetchScript: options.fetchScript ?? (async () => options.script ?? CLASSIC),
    createWorker: (url, workerOptions) => {
      const behaviour = behaviourOf(workers.length);
      if (behaviour === 'throws') {
        workers.push(new FakeWorker(url, workerOptions));
        workers.at(-1)!.terminated = true;
        throw new Error('no workers here');
      }
      const worker = new FakeWorker(url, workerOptions);
      workers.push(worker);
      if (behaviour === 'error' || behaviour === 'messageerror') queueMicrotask(() => worker.fire(behaviour));
      return worker as unknown as Worker;
    },
    createObjectURL: () => {
      created.push(`blob:${created.length + 1}`);
      return created.at(-1)!;
    },
    revokeObjectURL: (url) => void revoked.push(url),
  });
  // Every started worker was stopped, every object URL revoked, every task destroyed.
  const cleanedUp = () => {
    expect(workers.every((worker) => worker.terminated)).toBe(true);
    expect(revoked.sort()).toEqual(created.sort());
    expect(destroyed).toBe(tasks);
  };
  return { reader, workers, documents, handles, cleanedUp };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('PDF reader', () => {
  it('reads text pages in the worker with evaluation and font faces off', async () => {
    const pages = [page([{ str: 'Line one', hasEOL: true }, { str: 'and ' }, { str: 'two' }]), page([]), page(items('  Three  '))];
    const s = setup({ open: async () => doc(pages) });
    expect(await s.reader.read(Uint8Array.of(1))).toEqual({
      text: 'Line one\nand two\n\nThree',
      pages: 3,
      totalPages: 3,
      partial: false,
    });
    expect(s.documents).toEqual([
      {
        data: undefined,
        worker: undefined,
        isEvalSupported: false,
        disableFontFace: true,
        useSystemFonts: false,
        stopAtErrors: false,
      },
    ]);
    expect(s.handles).toEqual(['quillo-pdf']);
    s.cleanedUp();
  });

  it.each([
    ['300 pages stop at 200', doc([page(items('Page'))], 300), 200],
    ['stops at the page that reaches 200,000 characters', doc([page(items('x'.repeat(79_999)))], 10), 3],
  ])('%s', async (_name, document, pages) => {
    const s = setup({ open: async () => document });
    const read = await s.reader.read(Uint8Array.of(1));
    expect({ pages: read.pages, partial: read.partial }).toEqual({ pages, partial: true });
  });

  it.each([
    ['a classic script starts from a Blob first', CLASSIC, WORKER_URL, ['blob:1', WORKER_URL], 'classic'],
    ['a module script starts from its address first', MODULE, WORKER_URL, [WORKER_URL, 'blob:1'], 'module'],
    ['an address marked as a module', CLASSIC, `${WORKER_URL}?type=module`, [`${WORKER_URL}?type=module`, 'blob:1'], 'module'],
  ])('%s', async (_name, script, url, order, type) => {
    const s = setup({ script, url, workers: ['error', 'ok'] });
    expect((await s.reader.read(Uint8Array.of(1))).text).toBe('Hello');
    expect(s.workers.map((worker) => worker.url)).toEqual(order);
    expect(s.workers.map((worker) => worker.options)).toEqual([
      { type, name: 'quillo-pdf' },
      { type, name: 'quillo-pdf' },
    ]);
    s.cleanedUp();
  });

  it.each([
    ['no worker can be built', ['throws'] as const, PDF_TEXTS.failedToStart],
    ['both workers fail', ['error'] as const, PDF_TEXTS.failedToStart],
    ['a worker sends nonsense', ['error', 'messageerror'] as const, PDF_TEXTS.nonsense],
  ])('%s', async (_name, workers, message) => {
    const s = setup({ workers: [...workers], open: () => never() });
    await expect(s.reader.read(Uint8Array.of(1))).rejects.toMatchObject({ kind: 'worker', message });
    expect(s.workers).toHaveLength(2);
    s.cleanedUp();
  });

  it.each<[string, Partial<Setup>, number, string]>([
    ['the library', { loadLibrary: () => never() }, 15_000, PDF_TEXTS.libraryLate],
    ['the worker script', { fetchScript: () => never() }, 15_000, PDF_TEXTS.readerLate],
    ['opening', { open: () => never() }, 15_000, PDF_TEXTS.noAnswer],
    ['a page text', { open: async () => doc([page(() => never())]) }, 90_000, PDF_TEXTS.tooLong],
    ['the pages together', { open: async () => doc([{ getTextContent: () => new Promise((resolve) => setTimeout(() => resolve({ items: items('p') }), 20_000)) }], 50) }, 90_000, PDF_TEXTS.tooLong],
  ])('%s has a deadline', async (_name, options, ms, message) => {
    vi.useFakeTimers();
    const s = setup(options);
    const reading = s.reader.read(Uint8Array.of(1));
    const outcome = reading.then(
      () => 'read',
      (error: Error & { kind: string }) => [error.kind, error.message],
    );
    await vi.advanceTimersByTimeAsync(ms);
    expect(await outcome).toEqual(['timeout', message]);
    s.cleanedUp();
  });

  it('loads the library again after a failed load', async () => {
    let loads = 0;
    const library: PdfLibrary = {
      pdfWorkerUrl: WORKER_URL,
      PDFWorker: class {
        destroy() {}
      },
      getDocument: () => ({ promise: Promise.resolve(doc([page(items('Again'))])), destroy: async () => undefined }),
    };
    const s = setup({
      loadLibrary: async () => {
        if (++loads === 1) throw new Error('chunk missing');
        return library;
      },
    });
    await expect(s.reader.read(Uint8Array.of(1))).rejects.toMatchObject({
      kind: 'worker',
      message: 'this PDF could not be read: the PDF reader failed (loading/ReaderError)',
    });
    expect((await s.reader.read(Uint8Array.of(1))).text).toBe('Again');
  });

  it('a worker script that cannot be fetched', async () => {
    const s = setup({ fetchScript: () => Promise.reject(new TypeError('Failed to fetch')) });
    await expect(s.reader.read(Uint8Array.of(1))).rejects.toMatchObject({ kind: 'worker', message: PDF_TEXTS.readerNotLoaded });
  });

  const named = (name: string, message = 'bad') => Object.assign(new Error(message), { name });
  it.each<[string, Partial<Setup>, string, boolean]>([
    ['a password', { open: () => Promise.reject(named('PasswordException')) }, PDF_TEXTS.password, false],
    ['a worker message', { open: () => Promise.reject(new Error('Worker was destroyed')) }, PDF_TEXTS.stopped, true],
    ['an invalid PDF', { open: () => Promise.reject(named('InvalidPDFException')) }, PDF_TEXTS.corrupt, false],
    [
      'a TypeError while reading a page',
      { open: async () => doc([page(() => Promise.reject(new TypeError('x is undefined')))]) },
      'this PDF could not be read: the PDF reader failed (text/TypeError)',
      false,
    ],
    [
      'an unknown error while loading a page',
      { open: async () => ({ numPages: 1, getPage: () => Promise.reject(named('OddError')) }) },
      'this PDF could not be read: the PDF reader failed (page/ReaderError)',
      false,
    ],
    ['a scan', { open: async () => doc([page(items('  ', '')), page([])]) }, PDF_TEXTS.noText, false],
  ])('%s', async (_name, options, reason, retryable) => {
    const s = setup(options);
    const deps = { readPdf: (data: Uint8Array) => s.reader.read(data), wordText: async () => '' };
    expect(await extractText(Uint8Array.of(1), 'application/pdf', deps)).toEqual({ ok: false, reason, retryable });
    s.cleanedUp();
  });
});
