import { Document, Packer, Paragraph, TextRun } from 'docx';
import { describe, expect, it } from 'vitest';
import { defaultDeps, extractText, type ExtractorDeps } from './extract';
import { PdfError, type PdfText } from './pdfReader';

const WORD = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const utf8 = (text: string) => new TextEncoder().encode(text);

async function wordFile(...paragraphs: string[]): Promise<Uint8Array> {
  const doc = new Document({
    sections: [{ children: paragraphs.map((text) => new Paragraph({ children: [new TextRun(text)] })) }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}

describe('text extraction', () => {
  // 200,001 code points, each of two UTF-16 units: the cap counts code points.
  const long = '😀'.repeat(200_001);

  it.each([
    ['UTF-8 text is trimmed', utf8('  Grüße\n'), 'text/plain', { ok: true, text: 'Grüße', report: { status: 'complete', original_chars: 5 } }],
    ['Latin-1 is no UTF-8', Uint8Array.of(0x47, 0x72, 0xfc, 0xdf, 0x65), 'text/plain', { ok: false, reason: 'this file is not UTF-8 text', retryable: false }],
    ['a blank file', utf8(' \n\t '), 'text/csv', { ok: false, reason: 'this file is empty', retryable: false }],
    ['an image has no text', Uint8Array.of(1), 'image/png', { ok: true, text: '', report: { status: 'complete' } }],
    [
      'text over the cap keeps its first 200,000 characters',
      utf8(long),
      'application/json',
      {
        ok: true,
        text: '😀'.repeat(200_000),
        report: { status: 'partial', original_chars: 200_001, reason: 'Text was limited to 200,000 characters.' },
      },
    ],
  ])('%s', async (_name, bytes, mime, expected) => {
    expect(await extractText(bytes, mime, defaultDeps())).toEqual(expected);
  });

  it('reads the raw text of a Word file', async () => {
    const result = await extractText(await wordFile('First line', 'Second <b>line</b>'), WORD, defaultDeps());
    expect(result).toEqual({
      ok: true,
      text: 'First line\n\nSecond <b>line</b>',
      report: { status: 'complete', original_chars: 30 },
    });
  });

  it.each([
    ['an empty Word file', () => wordFile(), { ok: false, reason: 'this Word document has no text in it', retryable: false }],
    ['no Word file at all', async () => utf8('PK not a zip'), { ok: false, reason: 'this Word document could not be read', retryable: true }],
  ])('%s', async (_name, bytes, expected) => {
    expect(await extractText(await bytes(), WORD, defaultDeps())).toEqual(expected);
  });
});

describe('PDF extraction', () => {
  const withPdf = (read: () => Promise<PdfText>): ExtractorDeps => ({ readPdf: read, wordText: async () => '' });

  it('reports the pages read, and a partial reading', async () => {
    const whole = await extractText(Uint8Array.of(1), 'application/pdf', withPdf(async () => ({ text: ' Hi ', pages: 2, totalPages: 2, partial: false })));
    expect(whole).toEqual({ ok: true, text: 'Hi', report: { status: 'complete', original_chars: 2, pages_read: 2 } });
    const part = await extractText(Uint8Array.of(1), 'application/pdf', withPdf(async () => ({ text: 'Hi', pages: 200, totalPages: 300, partial: true })));
    expect(part).toEqual({
      ok: true,
      text: 'Hi',
      report: { status: 'partial', original_chars: 2, pages_read: 200, reason: 'Only part of the PDF was extracted.' },
    });
  });

  it.each([
    [new PdfError('worker', 'this PDF could not be read: the PDF reader stopped'), true],
    [new PdfError('timeout', 'this PDF took too long to read'), true],
    [new PdfError('corrupt', 'this PDF could not be read'), false],
    [new PdfError('password', 'this PDF is password-protected'), false],
    [new PdfError('no-text', 'this PDF has no text layer — it looks like a scan or an image-only export'), false],
  ])('a reader failure %s is retryable: %s', async (error, retryable) => {
    const result = await extractText(Uint8Array.of(1), 'application/pdf', withPdf(() => Promise.reject(error)));
    expect(result).toEqual({ ok: false, reason: error.message, retryable });
  });

  it('any other failure', async () => {
    const result = await extractText(Uint8Array.of(1), 'application/pdf', withPdf(() => Promise.reject(new Error('boom'))));
    expect(result).toEqual({ ok: false, reason: 'this PDF could not be read', retryable: true });
  });
});
