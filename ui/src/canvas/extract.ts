// The text of an attached file, and the report of how completely it was read: PDFs
// through the PDF reader, Word files through mammoth's raw-text reader, every other text
// type as strict UTF-8. The text stays a plain string; it is never taken as markup.
import type { ReferenceExtraction } from '../backend/types';
import { codePoints, MAX_TEXT_CHARS } from './references';
import { defaultPdfReader, PdfError, type PdfText } from './pdfReader';

export type Extraction =
  | { ok: true; text: string; report: ReferenceExtraction }
  | { ok: false; reason: string; retryable: boolean };

export const EXTRACTION_TEXTS = {
  pdfPartial: 'Only part of the PDF was extracted.',
  pdfUnreadable: 'this PDF could not be read',
  textLimited: 'Text was limited to 200,000 characters.',
  wordEmpty: 'this Word document has no text in it',
  wordUnreadable: 'this Word document could not be read',
  fileEmpty: 'this file is empty',
  notUtf8: 'this file is not UTF-8 text',
} as const;

export interface ExtractorDeps {
  readPdf(data: Uint8Array): Promise<PdfText>;
  // mammoth's raw-text reader.
  wordText(data: Uint8Array): Promise<string>;
}

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

// The trimmed text cut to 200,000 code points, with its report.
export function capText(raw: string): { text: string; report: ReferenceExtraction } {
  const trimmed = raw.trim();
  const original = codePoints(trimmed);
  if (original <= MAX_TEXT_CHARS) return { text: trimmed, report: { status: 'complete', original_chars: original } };
  let end = 0;
  let n = 0;
  for (const char of trimmed) {
    if (n++ === MAX_TEXT_CHARS) break;
    end += char.length;
  }
  return {
    text: trimmed.slice(0, end),
    report: { status: 'partial', original_chars: original, reason: EXTRACTION_TEXTS.textLimited },
  };
}

const fail = (reason: string, retryable: boolean): Extraction => ({ ok: false, reason, retryable });

export async function extractText(data: Uint8Array, mime: string, deps: ExtractorDeps = defaultDeps()): Promise<Extraction> {
  if (IMAGE_TYPES.has(mime)) return { ok: true, text: '', report: { status: 'complete' } };

  if (mime === 'application/pdf') {
    let pdf: PdfText;
    try {
      pdf = await deps.readPdf(data);
    } catch (error) {
      if (!(error instanceof PdfError)) return fail(EXTRACTION_TEXTS.pdfUnreadable, true);
      return fail(error.message, error.kind === 'worker' || error.kind === 'timeout');
    }
    const { text, report } = capText(pdf.text);
    const partial = pdf.partial ? { status: 'partial' as const, reason: EXTRACTION_TEXTS.pdfPartial } : {};
    return { ok: true, text, report: { ...report, pages_read: pdf.pages, ...partial } };
  }

  if (mime.endsWith('wordprocessingml.document')) {
    let raw: string;
    try {
      raw = await deps.wordText(data);
    } catch {
      return fail(EXTRACTION_TEXTS.wordUnreadable, true);
    }
    if (raw.trim() === '') return fail(EXTRACTION_TEXTS.wordEmpty, false);
    return { ok: true, ...capText(raw) };
  }

  let raw: string;
  try {
    raw = new TextDecoder('utf-8', { fatal: true }).decode(data);
  } catch {
    return fail(EXTRACTION_TEXTS.notUtf8, false);
  }
  if (raw.trim() === '') return fail(EXTRACTION_TEXTS.fileEmpty, false);
  return { ok: true, ...capText(raw) };
}

let pdfReader: ReturnType<typeof defaultPdfReader> | null = null;

// The app's own readers, each loaded on first use.
export function defaultDeps(): ExtractorDeps {
  return {
    readPdf: (data) => (pdfReader ??= defaultPdfReader()).read(data),
    wordText: async (data) => {
      const mammoth = await import('../lib/importDocx');
      const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) as ArrayBuffer;
      // The page's build of mammoth reads `arrayBuffer`, its Node build (under Vitest) `buffer`.
      const input = { arrayBuffer: buffer, buffer: buffer as unknown as Buffer };
      const result = await mammoth.extractRawText(input);
      return result.value;
    },
  };
}
