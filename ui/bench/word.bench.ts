// Word export and import of a large document: 2,000 paragraphs with emphasis and links,
// a table and 28 stored images of 1 MiB each, about 30 MB of Word file once packed.
// Export plans, loads the images and packs; import unpacks, stores the images and writes
// the Markdown. Run by hand with `npx vitest bench bench/word.bench.ts` (in ui/); vitest
// prints the figures as a table. No target is set for either; on one loaded core of the
// build machine export took about 13 s and import 18 s.
import { bench, describe } from 'vitest';
import { buildWordFile } from '../src/import/wordExport';
import { importWordFile } from '../src/import/wordImport';
import { fakeConverter, nodeDocx, nodeMammoth, openVault, pngHeader } from '../src/testing/wordFixtures';

const IMAGES = 28;
const IMAGE_BYTES = 1024 * 1024;

function image(i: number): Uint8Array {
  const bytes = new Uint8Array(IMAGE_BYTES);
  bytes.set(pngHeader(1600, 900));
  // Noise, so the packing cannot shrink it.
  let x = i + 1;
  for (let at = 33; at < bytes.length; at++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[at] = x >>> 24;
  }
  return bytes;
}

const { t, vault } = await openVault();
const lines = ['# Large document', ''];
for (let i = 0; i < 2000; i++) {
  lines.push(`Paragraph ${i} with **bold**, *italic* and [a link](https://example.com/${i}) among plain words.`, '');
  if (i % 72 === 0 && i / 72 < IMAGES) {
    const path = `.quillo/assets/generated-00000000-0000-4000-8000-${String(i / 72).padStart(12, '0')}.png`;
    t.standalone.putAsset(path, image(i / 72));
    lines.push(`![Figure ${i / 72}](${path})`, '');
  }
}
lines.push('| A | B |', '| - | - |', ...Array.from({ length: 200 }, (_, i) => `| ${i} | cell ${i} |`), '');
await t.backend.writeDoc('large.md', lines.join('\n'));
const built = await buildWordFile('large.md', { backend: t.backend, loadDocx: nodeDocx });
console.log(`Word file: ${(built.bytes.length / 1e6).toFixed(1)} MB`);

describe('Word files of about 30 MB', () => {
  bench('export', async () => {
    await buildWordFile('large.md', { backend: t.backend, loadDocx: nodeDocx });
  }, { iterations: 1, warmupIterations: 0 });

  bench('import', async () => {
    await importWordFile(
      { name: 'large.docx', bytes: built.bytes },
      { backend: t.backend, vault, loadMammoth: nodeMammoth, convertImage: fakeConverter },
    );
  }, { iterations: 1, warmupIterations: 0 });
});
