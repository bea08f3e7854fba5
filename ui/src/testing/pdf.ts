// Small PDFs written by the tests, so that no PDF file is kept in the repository.
//
//   pdfBytes(['Page one', 'Page two'])        // two pages of text in Helvetica
//   pdfBytes([{ image: true }])               // one page with a picture and no text
//
// Page texts are ASCII; parentheses and backslashes are escaped. Each line of a page
// text becomes one line on the page.

export type PdfPageSource = string | { image: true };

function escape(text: string): string {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

function pageStream(page: PdfPageSource): string {
  if (typeof page !== 'string') return 'q 100 0 0 100 20 20 cm /Im1 Do Q';
  const lines = page.split('\n').map((line, i) => `${i === 0 ? '20 170 Td' : '0 -14 Td'} (${escape(line)}) Tj`);
  return `BT /F1 12 Tf ${lines.join(' ')} ET`;
}

// A PDF of the given pages, as bytes.
export function pdfBytes(pages: readonly PdfPageSource[]): Uint8Array {
  // 1 catalog, 2 page tree, 3 font, 4 image, then a page and its contents per page.
  const objects: string[] = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '', // The page tree, once the pages are numbered.
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream',
  ];
  const kids: string[] = [];
  for (const page of pages) {
    const pageNumber = objects.length + 1;
    const stream = pageStream(page);
    kids.push(`${pageNumber} 0 R`);
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents ${pageNumber + 1} 0 R ` +
        '/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> >>',
    );
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages.length} >>`;

  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}
