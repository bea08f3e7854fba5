import * as docx from 'docx';
import JSZip from 'jszip';
import { describe, expect, it } from 'vitest';
import { readText } from '../editor';
import { fakeConverter, nodeDocx, nodeMammoth, openVault, packed, pngHeader, withEmfPicture } from '../testing/wordFixtures';
import { ImageConversionError, sniffImage } from './image';
import { buildWordFile, imageBox, planBlocks, RAW_HTML_SIMPLIFIED, scaleImage, wordNameOf, type Block } from './wordExport';
import { FOLDER_CHANGED_DURING_IMPORT, importWordFile, SIMPLIFIED, titleOfFileName, type NamedBytes } from './wordImport';
import { WordFileActions } from './WordActions';
import type { OpenOutcome } from '../document';
import type { FileActionContext } from '../frame/parts';
import { platformText } from '../lib/platformWords';

const IMAGE = '.quillo/assets/generated-0b1c2d3e-4f50-4a6b-8c7d-8e9f00112233.png';

async function importBytes(name: string, bytes: Uint8Array, setup?: Awaited<ReturnType<typeof openVault>>) {
  const { t, vault } = setup ?? (await openVault());
  const result = await importWordFile(
    { name, bytes },
    { backend: t.backend, vault, loadMammoth: nodeMammoth, convertImage: fakeConverter },
  );
  const text = result.id === null ? null : (await t.backend.readDoc(result.id)).raw;
  return { ...result, text, t };
}

function plan(markdown: string) {
  return planBlocks(readText('a.md', markdown).doc);
}

const brief = (blocks: Block[]) => blocks.map((b) => `${b.kind}:${b.level}:${b.runs.map((r) => r.text).join('')}`);

describe('Word round trip', () => {
  it('keeps headings, emphasis, links, nested lists, a card and an image', async () => {
    const { t, vault } = await openVault();
    t.standalone.putAsset(IMAGE, pngHeader(1200, 300));
    const source = [
      '# Title',
      '',
      'Some **bold** and *italic* with [a link](https://example.com/x).',
      '',
      '- one',
      '  - two',
      '    - three',
      '',
      '1. first',
      '2. second',
      '',
      '> [!NOTE]',
      '> Card text',
      '',
      `![Diagram](${IMAGE})`,
      '',
    ].join('\n');
    await t.backend.writeDoc('a.md', source);
    await vault.refresh();
    const built = await buildWordFile('a.md', { backend: t.backend, loadDocx: nodeDocx });
    expect(built.name).toBe('a.docx');
    expect(built.warnings).toEqual([]);

    const { id, warnings, text } = await importBytes('a.docx', built.bytes, { t, vault });
    expect(id).toBe('a-2.md');
    expect(warnings.at(-1)).toBe(SIMPLIFIED);
    expect(text).toContain('# Title');
    expect(text).toContain('Some **bold** and *italic* with [a link](https://example.com/x).');
    expect(text).toMatch(/^[-*] one\n {2}[-*] two\n {4}[-*] three$/m);
    expect(text).toMatch(/^1\. first\n2\. second$/m);
    expect(text).toContain('Card text');
    expect(text).toMatch(/!\[Diagram\]\(\.quillo\/assets\/generated-[0-9a-f-]{36}\.png\)/);
    expect(t.callsOf('preserveWordOriginal')).toHaveLength(1);
  });

  it('reads cells that held several paragraphs as single lines', async () => {
    const cell = (...texts: string[]) =>
      new docx.TableCell({ children: texts.map((text) => new docx.Paragraph({ children: [new docx.TextRun(text)] })) });
    const bytes = await packed([
      new docx.Table({
        rows: [
          new docx.TableRow({ children: [cell('Head'), cell('Other')] }),
          new docx.TableRow({ children: [cell('First line', 'Second line'), cell('x')] }),
        ],
      }),
    ]);
    const { text } = await importBytes('t.docx', bytes);
    expect(text).toMatch(/^\| Head +\| Other +\|$/m);
    expect(text).toMatch(/^\| First line Second line +\| x +\|$/m);
  });
});

describe('Word import', () => {
  it('leaves out an EMF picture with a warning', async () => {
    const picture = new docx.ImageRun({ type: 'png', data: pngHeader(2, 2), transformation: { width: 2, height: 2 } });
    const bytes = await withEmfPicture(
      await packed([new docx.Paragraph({ children: [new docx.TextRun('Text'), picture] })]),
    );
    const { warnings, text, t } = await importBytes('e.docx', bytes);
    expect(warnings).toContain('An embedded image/x-emf image was omitted; use PNG or JPEG instead.');
    expect(text).toBe('Text\n');
    expect(t.calls.filter((c) => c.op === 'importWordAsset')).toEqual([]);
  });

  it('creates nothing and keeps no original for only empty paragraphs', async () => {
    const bytes = await packed([new docx.Paragraph({}), new docx.Paragraph({ children: [new docx.TextRun('  ')] })]);
    const { id, t } = await importBytes('empty.docx', bytes);
    expect(id).toBeNull();
    expect(t.calls.map((c) => c.op)).not.toContain('preserveWordOriginal');
    expect(t.calls.map((c) => c.op)).not.toContain('writeDoc');
  });

  it.each([
    ['Report.v2.docx', 'Report.v2'],
    ['folder/Notes.docx', 'Notes'],
    ['C:\\Users\\me\\Plan.docx', 'Plan'],
    ['.docx', '.docx'],
    ['README', 'README'],
  ])('titles %s as %s', (name, title) => {
    expect(titleOfFileName(name)).toBe(title);
  });

  it('stops when the vault changes during the import, creating nothing', async () => {
    const setup = await openVault();
    const preserve = setup.t.defer('preserveWordOriginal');
    const bytes = await packed([new docx.Paragraph({ children: [new docx.TextRun('Hello')] })]);
    const running = importBytes('h.docx', bytes, setup);
    await expect.poll(() => preserve.calls.length).toBe(1);
    await setup.vault.open('/other');
    preserve.calls[0]!.pass();
    await expect(running).rejects.toThrow(FOLDER_CHANGED_DURING_IMPORT);
    expect(setup.t.calls.map((c) => c.op)).not.toContain('writeDoc');
  });

  it('refuses a file over 32 MiB and a missing vault before reading', async () => {
    const { t, vault } = await openVault();
    const deps = { backend: t.backend, vault, loadMammoth: nodeMammoth };
    await expect(importWordFile({ name: 'big.docx', bytes: new Uint8Array(32 * 1024 * 1024 + 1) }, deps)).rejects.toThrow(
      'Word documents must be 32 MB or smaller.',
    );
    const closed = { ...deps, vault: { path: null, create: vault.create.bind(vault) } };
    await expect(importWordFile({ name: 'a.docx', bytes: new Uint8Array(4) }, closed)).rejects.toThrow(
      'Open a folder before importing a Word document.',
    );
  });

  it('warns about an image that could not be converted and stops when one cannot be stored', async () => {
    const picture = () => new docx.ImageRun({ type: 'gif', data: gif(5, 5), transformation: { width: 5, height: 5 } });
    const bytes = await packed([new docx.Paragraph({ children: [new docx.TextRun('Pic'), picture()] })]);
    const setup = await openVault();
    const result = await importWordFile(
      { name: 'p.docx', bytes },
      {
        backend: setup.t.backend,
        vault: setup.vault,
        loadMammoth: nodeMammoth,
        convertImage: async () => {
          throw new ImageConversionError('dimensions');
        },
      },
    );
    expect(result.warnings).toContain('An embedded image was omitted: Embedded image dimensions exceed the import limit.');

    setup.t.failing.importWordAsset = 'disk full';
    await expect(importBytes('p.docx', bytes, setup)).rejects.toBe('disk full');
  });
});

function gif(width: number, height: number): Uint8Array {
  return Uint8Array.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, width, 0, height, 0, 0, 0, 0]);
}

function jpeg(segments: number[][], frame: number[]): Uint8Array {
  return Uint8Array.from([0xff, 0xd8, ...segments.flat(), ...frame]);
}

describe('image sniffing', () => {
  const app0 = [0xff, 0xe0, 0x00, 0x06, 0x4a, 0x46, 0x49, 0x46];
  const app1 = [0xff, 0xe1, 0x00, 0x04, 0x00, 0x00];
  const sof2 = [0xff, 0xc2, 0x00, 0x11, 0x08, 0x01, 0x2c, 0x02, 0x58, 0x03];
  it.each([
    ['PNG', pngHeader(640, 480), { type: 'png', width: 640, height: 480 }],
    ['GIF', gif(16, 9), { type: 'gif', width: 16, height: 9 }],
    ['JPEG with SOF2 after APP segments', jpeg([app0, app1], sof2), { type: 'jpg', width: 600, height: 300 }],
    ['JPEG whose scan starts before any frame', jpeg([app0, [0xff, 0xda, 0, 2]], sof2), null],
    ['JPEG cut short', jpeg([app0], [0xff, 0xc0, 0x00]), null],
    ['damaged bytes', Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), null],
    ['zero size', pngHeader(0, 10), { type: 'png', width: 0, height: 10 }],
    ['nothing', new Uint8Array(), null],
  ])('%s', (_name, bytes, expected) => {
    expect(sniffImage(bytes)).toEqual(expected);
  });
});

describe('Word export plan', () => {
  it.each([
    [
      'five-level nesting keeps its levels',
      '- a\n  - b\n    - c\n      - d\n        - e\n',
      ['bullet:0:a', 'bullet:1:b', 'bullet:2:c', 'bullet:3:d', 'bullet:4:e'],
    ],
    ['quote depth', '> one\n>\n> > two\n', ['quote:0:one', 'quote:1:two']],
    ['code lines', '```\nx = 1\n\ny = 2\n\n\n```\n', ['code:0:x = 1', 'code:0:', 'code:0:y = 2']],
    ['an empty heading is skipped', '#\n\ntext\n', ['paragraph:0:text']],
    ['headings are levels 1 to 4', '###### deep\n', ['heading:4:deep']],
    ['rules', 'a\n\n---\n', ['paragraph:0:a', 'rule:0:']],
    ['a card', '> [!TIP]\n> inside\n', ['card:0:inside']],
  ])('%s', (_name, markdown, expected) => {
    expect(brief(plan(markdown).blocks)).toEqual(expected);
  });

  it('numbers every ordered list with its own instance', () => {
    const { blocks } = plan('1. a\n   1. b\n\ntext\n\n1. c\n');
    expect(blocks.filter((b) => b.kind === 'ordered').map((b) => [b.runs[0]!.text, b.level, b.instance])).toEqual([
      ['a', 0, 0],
      ['b', 1, 1],
      ['c', 0, 2],
    ]);
  });

  it('simplifies raw HTML to its text, warning once', () => {
    const { blocks, warnings } = plan('<div>\n  <b>One</b>\n   two\n</div>\n\ntext\n\n<div></div>\n\n<p>three</p>\n');
    expect(brief(blocks)).toEqual(['paragraph:0:One two', 'paragraph:0:text', 'paragraph:0:three']);
    expect(warnings).toEqual([RAW_HTML_SIMPLIFIED]);
  });

  it('writes ten-level nesting at level 8', async () => {
    const markdown = Array.from({ length: 10 }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n') + '\n';
    const { t } = await openVault();
    await t.backend.writeDoc('deep.md', markdown);
    const built = await buildWordFile('deep.md', { backend: t.backend, loadDocx: nodeDocx });
    const xml = await (await JSZip.loadAsync(built.bytes)).file('word/document.xml')!.async('string');
    const levels = [...xml.matchAll(/<w:ilvl w:val="(\d+)"\/>/g)].map((m) => Number(m[1]));
    expect(levels).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 8]);
  });

  it('writes images it cannot embed as text, with a warning naming each', async () => {
    const { t } = await openVault();
    t.standalone.putAsset(IMAGE, Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]));
    await t.backend.writeDoc(
      'web.md',
      `![Logo](https://example.com/logo.png)\n\n![](//cdn.example/x.png "Banner")\n\n![Broken](${IMAGE})\n`,
    );
    const built = await buildWordFile('web.md', { backend: t.backend, loadDocx: nodeDocx });
    expect(built.warnings).toEqual([
      'Image "Logo" was not embedded: external images are not downloaded; save the image in Quillo first.',
      'Image "Banner" was not embedded: external images are not downloaded; save the image in Quillo first.',
      'Image "Broken" was not embedded: unsupported or damaged image; use PNG, JPEG, or GIF.',
    ]);
    const raw = await (await nodeMammoth()).extractRawText({ arrayBuffer: built.bytes.slice().buffer });
    expect(raw.value).toContain('[Image: Logo]');
    expect(raw.value).toContain('[Image: Banner]');
  });

  it('refuses an empty document and names the file after the document', async () => {
    const { t } = await openVault();
    await t.backend.writeDoc('notes/empty.md', '\n\n');
    await expect(buildWordFile('notes/empty.md', { backend: t.backend, loadDocx: nodeDocx })).rejects.toThrow(
      'notes/empty.md is empty, so there is nothing to export',
    );
    expect(wordNameOf('notes/page.html')).toBe('page.docx');
  });

  it.each([
    ['fits', 300, 200, 600, { width: 300, height: 200 }],
    ['too wide', 1200, 300, 600, { width: 600, height: 150 }],
    ['too tall', 100, 1520, 600, { width: 50, height: 760 }],
    ['a sliver', 6000, 2, 600, { width: 600, height: 1 }],
    ['in a level-2 list', 1000, 100, imageBox('bullet', 2), { width: 456, height: 46 }],
    ['deep in a quote', 1000, 100, imageBox('quote', 20), { width: 168, height: 17 }],
    ['in a table of 3 columns', 400, 400, imageBox('cell', 0, 3), { width: 184, height: 184 }],
    ['in a table of 40 columns', 400, 400, imageBox('cell', 0, 40), { width: 40, height: 40 }],
  ])('scales an image that %s', (_name, width, height, box, expected) => {
    expect(scaleImage(width, height, box)).toEqual(expected);
  });
});

describe('Word actions', () => {
  async function actions(options: { picked?: NamedBytes | null; saved?: boolean; opened?: OpenOutcome['kind'] } = {}) {
    const setup = await openVault();
    const notices: string[] = [];
    const saves: { name: string; bytes: Uint8Array }[] = [];
    const log: string[] = [];
    const context: FileActionContext = {
      beginFileAction: () => (log.push('begin'), true),
      endFileAction: () => void log.push('end'),
      openDocument: async (id) => (log.push(`open ${id}`), { kind: options.opened ?? 'opened' }) as OpenOutcome,
      pendingProposals: () => 0,
      activeDocumentId: () => 'welcome.md',
      showNotice: (text) => void notices.push(text),
      flushActiveDocument: async () => (log.push('flush'), true),
    };
    const word = new WordFileActions({
      backend: setup.t.backend,
      vault: setup.vault,
      files: {
        pick: async () => options.picked ?? null,
        save: async (name, bytes) => (saves.push({ name, bytes }), options.saved ?? true),
      },
      loadMammoth: nodeMammoth,
      loadDocx: nodeDocx,
      convertImage: fakeConverter,
    });
    return { ...setup, word, context, notices, saves, log };
  }

  const hello = async () => ({ name: 'Hello.docx', bytes: await packed([new docx.Paragraph({ children: [new docx.TextRun('Hi')] })]) });

  it('imports the picked file after saving, opens it and shows the warnings', async () => {
    const a = await actions({ picked: await hello() });
    await a.word.run('import-docx', a.context);
    expect(a.log).toEqual(['begin', 'flush', 'open hello.md', 'end']);
    expect(a.notices).toEqual([SIMPLIFIED]);
  });

  it('names the imported document when it could not be opened', async () => {
    const a = await actions({ picked: await hello(), opened: 'failed' });
    await a.word.importFile({ name: 'Hello.docx', bytes: Array.from((await hello()).bytes) }, a.context);
    expect(a.notices).toEqual([platformText('Imported Hello.docx as hello.md — open it from ⌘K')]);
  });

  it('reports nothing to import, with the warnings, and a file it cannot read', async () => {
    const picture = new docx.ImageRun({ type: 'png', data: pngHeader(2, 2), transformation: { width: 2, height: 2 } });
    const emfOnly = await withEmfPicture(await packed([new docx.Paragraph({ children: [picture] })]));
    const a = await actions({ picked: { name: 'Pic.docx', bytes: emfOnly } });
    await a.word.run('import-docx', a.context);
    await a.word.importFile({ name: 'Bad.docx', bytes: [80, 75, 3, 4] }, a.context);
    // Mammoth's own warning follows.
    expect(a.notices[0]).toMatch(
      /^Nothing to import in Pic\.docx\. An embedded image\/x-emf image was omitted; use PNG or JPEG instead\. \S/,
    );
    expect(a.notices[1]).toMatch(/^Could not import Bad\.docx: ./);
    expect(a.t.calls.map((c) => c.op)).not.toContain('writeDoc');
  });

  it('exports the active document, showing warnings only when it was saved', async () => {
    const a = await actions({ saved: false });
    await a.t.backend.writeDoc('welcome.md', '# Welcome\n\n<div>x</div>\n');
    await a.word.run('export-docx', a.context);
    expect(a.saves.map((s) => s.name)).toEqual(['welcome.docx']);
    expect(a.notices).toEqual([]);
    const raw = await (await nodeMammoth()).extractRawText({ arrayBuffer: a.saves[0]!.bytes.slice().buffer });
    expect(raw.value).toContain('Welcome');

    const b = await actions();
    await b.t.backend.writeDoc('welcome.md', '\n');
    await b.word.run('export-docx', b.context);
    expect(b.notices).toEqual(['Could not export welcome.md: welcome.md is empty, so there is nothing to export']);
    expect(b.log).toEqual(['begin', 'flush', 'end']);
  });

  it('enables the import always and the export with an active document', async () => {
    const a = await actions();
    const none = { ...a.context, activeDocumentId: () => null };
    expect([a.word.enabled('import-docx', none), a.word.enabled('export-docx', none)]).toEqual([true, false]);
    expect(a.word.enabled('export-docx', a.context)).toBe(true);
  });
});
