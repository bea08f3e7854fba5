// Exporting a vault document as a Word file with a fixed, simple style. The document is
// first planned as a flat list of blocks (pure), its images are loaded and measured from
// their bytes, and the file is then built and packed with docx.
import type { Node as PMNode } from 'prosemirror-model';
import type { DocumentBackend } from '../backend/areas/documents';
import type { ReferenceBackend } from '../backend/areas/references';
import { parsePage, readText, textOf } from '../editor';
import { errorMessage } from '../lib/errors';
import { sniffImage, type SniffedType } from './image';

export type Docx = typeof import('./exportDocx');

export type BlockKind = 'heading' | 'paragraph' | 'quote' | 'bullet' | 'ordered' | 'code' | 'rule' | 'table' | 'card';

export interface PlannedImage {
  src: string;
  alt: string | null;
  title: string | null;
  // Set once loaded.
  data?: Uint8Array;
  type?: SniffedType;
  width?: number;
  height?: number;
}

export interface Run {
  text: string;
  bold?: boolean;
  italic?: boolean;
  mono?: boolean;
  link?: string;
  // A hard line break.
  newline?: boolean;
  image?: PlannedImage;
}

export interface Block {
  kind: BlockKind;
  level: number;
  runs: Run[];
  // Tables: rows of cells, each a list of runs.
  rows?: Run[][][];
  // Ordered items: the number of their ordered list in the document, from 0.
  instance?: number;
}

export interface Plan {
  blocks: Block[];
  warnings: string[];
}

export const RAW_HTML_SIMPLIFIED = 'Custom HTML was simplified to text for Word export.';
export const MAX_LEVEL = 8;

function runsOf(node: PMNode): Run[] {
  const runs: Run[] = [];
  node.forEach((child) => {
    if (child.isText) {
      const run: Run = { text: child.text ?? '' };
      for (const mark of child.marks) {
        if (mark.type.name === 'strong') run.bold = true;
        else if (mark.type.name === 'em') run.italic = true;
        else if (mark.type.name === 'code') run.mono = true;
        else if (mark.type.name === 'link') run.link = mark.attrs.href as string;
      }
      runs.push(run);
    } else if (child.type.name === 'hard_break') {
      runs.push({ text: '', newline: true });
    } else if (child.type.name === 'image') {
      const { src, alt, title } = child.attrs as { src: string; alt: string | null; title: string | null };
      runs.push({ text: '', image: { src, alt, title } });
    } else {
      runs.push({ text: child.textContent });
    }
  });
  return runs;
}

// The blocks of a document, in order, with the warnings planning gave.
export function planBlocks(doc: PMNode): Plan {
  const blocks: Block[] = [];
  const warnings: string[] = [];
  let instances = 0;

  const walk = (node: PMNode, listLevel: number, quoteDepth: number, out: Block[]): void => {
    const children = (level = listLevel, depth = quoteDepth, into = out) =>
      node.forEach((child) => walk(child, level, depth, into));
    switch (node.type.name) {
      case 'heading': {
        const runs = runsOf(node);
        if (runs.length > 0) out.push({ kind: 'heading', level: Math.min(4, Math.max(1, node.attrs.level as number)), runs });
        return;
      }
      case 'paragraph': {
        const runs = runsOf(node);
        if (runs.length === 0) return;
        out.push(quoteDepth > 0 ? { kind: 'quote', level: quoteDepth - 1, runs } : { kind: 'paragraph', level: 0, runs });
        return;
      }
      case 'blockquote':
        return children(listLevel, quoteDepth + 1);
      case 'bullet_list':
      case 'ordered_list': {
        const ordered = node.type.name === 'ordered_list';
        const instance = ordered ? instances++ : undefined;
        node.forEach((item) =>
          item.forEach((child) => {
            if (child.type.name === 'paragraph') {
              const block: Block = { kind: ordered ? 'ordered' : 'bullet', level: listLevel, runs: runsOf(child) };
              if (ordered) block.instance = instance;
              out.push(block);
            } else {
              walk(child, listLevel + 1, quoteDepth, out);
            }
          }),
        );
        return;
      }
      case 'code_block':
        for (const line of node.textContent.replace(/\n+$/, '').split('\n')) {
          out.push({ kind: 'code', level: 0, runs: [{ text: line, mono: true }] });
        }
        return;
      case 'horizontal_rule':
        out.push({ kind: 'rule', level: 0, runs: [] });
        return;
      case 'table': {
        const rows: Run[][][] = [];
        node.forEach((row) => {
          const cells: Run[][] = [];
          row.forEach((cell) => cells.push(runsOf(cell)));
          rows.push(cells);
        });
        if (rows.length > 0) out.push({ kind: 'table', level: 0, runs: [], rows });
        return;
      }
      case 'card': {
        const inner: Block[] = [];
        children(listLevel, quoteDepth, inner);
        for (const block of inner) out.push(block.kind === 'paragraph' ? { ...block, kind: 'card' } : block);
        return;
      }
      case 'html_block': {
        const text = textOf(parsePage(node.attrs.html as string).body).replace(/\s+/g, ' ').trim();
        if (text) out.push({ kind: 'paragraph', level: 0, runs: [{ text }] });
        if (!warnings.includes(RAW_HTML_SIMPLIFIED)) warnings.push(RAW_HTML_SIMPLIFIED);
        return;
      }
      default:
        children();
    }
  };
  walk(doc, 0, 0, blocks);
  return { blocks, warnings };
}

// ---- Images ----

export const EXTERNAL_IMAGE = 'external images are not downloaded; save the image in Quillo first';
export const UNSUPPORTED_IMAGE = 'unsupported or damaged image; use PNG, JPEG, or GIF';
export const INVALID_DIMENSIONS = 'invalid image dimensions';

function* imageRuns(blocks: Block[]): Generator<Run> {
  for (const block of blocks) {
    for (const run of block.runs) if (run.image) yield run;
    for (const row of block.rows ?? []) for (const cell of row) for (const run of cell) if (run.image) yield run;
  }
}

type LoadedImage = Required<Pick<PlannedImage, 'data' | 'type' | 'width' | 'height'>>;

async function loadImage(src: string, readAsset: ReferenceBackend['readAsset']): Promise<LoadedImage> {
  if (/^[a-z][a-z0-9+.-]*:/i.test(src) || src.startsWith('//')) throw new Error(EXTERNAL_IMAGE);
  const data = await readAsset(src);
  const sniffed = sniffImage(data);
  if (!sniffed) throw new Error(UNSUPPORTED_IMAGE);
  if (sniffed.width === 0 || sniffed.height === 0) throw new Error(INVALID_DIMENSIONS);
  return { data, ...sniffed };
}

// Loads every image of the plan, each source once. An image that cannot be loaded is
// written as its placeholder text, with a warning.
export async function loadImages(
  plan: Plan,
  readAsset: ReferenceBackend['readAsset'],
): Promise<void> {
  const loads = new Map<string, Promise<LoadedImage>>();
  for (const run of imageRuns(plan.blocks)) {
    const image = run.image!;
    let load = loads.get(image.src);
    if (!load) {
      load = loadImage(image.src, readAsset);
      loads.set(image.src, load);
      load.catch(() => undefined);
    }
    try {
      Object.assign(image, await load);
    } catch (error) {
      const name = image.alt || image.title || image.src;
      const message = errorMessage(error).replace(/\.?$/, '.');
      const warning = `Image "${name}" was not embedded: ${message}`;
      if (!plan.warnings.includes(warning)) plan.warnings.push(warning);
      delete run.image;
      run.text = `[Image: ${image.alt || image.title || 'unavailable'}]`;
    }
  }
}

// ---- The Word file ----

export const ORDERED_REFERENCE = 'quillo-ordered';

// The width images may take in a block: narrower inside indented blocks and table cells.
export function imageBox(kind: BlockKind | 'cell', level: number, columns = 1): number {
  if (kind === 'cell') return Math.max(40, 600 / columns - 16);
  if (kind === 'bullet' || kind === 'ordered' || kind === 'quote' || kind === 'code' || kind === 'card') {
    return Math.max(80, 600 - 48 * (Math.min(level, MAX_LEVEL) + 1));
  }
  return 600;
}

export function scaleImage(width: number, height: number, box: number): { width: number; height: number } {
  const s = Math.min(1, box / width, 760 / height);
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

function buildRuns(d: Docx, runs: Run[], box: number, extra: { bold?: boolean; mono?: boolean } = {}) {
  return runs.map((run) => {
    let child;
    if (run.image?.data) {
      const { data, type, width, height, alt, title } = run.image as PlannedImage & LoadedImage;
      child = new d.ImageRun({
        type,
        data,
        transformation: scaleImage(width, height, box),
        altText: { name: alt || 'Image', description: alt ?? undefined, title: title || alt || undefined },
      });
    } else {
      child = new d.TextRun({
        text: run.text,
        bold: run.bold || extra.bold || undefined,
        italics: run.italic || undefined,
        font: run.mono || extra.mono ? 'Courier New' : undefined,
        break: run.newline ? 1 : undefined,
      });
    }
    return run.link ? new d.ExternalHyperlink({ link: run.link, children: [child] }) : child;
  });
}

function buildTable(d: Docx, rows: Run[][][]) {
  const columns = Math.max(1, ...rows.map((row) => row.length));
  const box = imageBox('cell', 0, columns);
  return new d.Table({
    width: { size: 100, type: d.WidthType.PERCENTAGE },
    rows: rows.map(
      (row, r) =>
        new d.TableRow({
          tableHeader: r === 0,
          children: Array.from(
            { length: columns },
            (_, c) =>
              new d.TableCell({
                children: [new d.Paragraph({ children: buildRuns(d, row[c] ?? [], box, { bold: r === 0 }) })],
              }),
          ),
        }),
    ),
  });
}

function buildBlock(d: Docx, block: Block) {
  const level = Math.min(block.level, MAX_LEVEL);
  const children = buildRuns(d, block.runs, imageBox(block.kind, level), { mono: block.kind === 'code' });
  switch (block.kind) {
    case 'heading': {
      const headings = [d.HeadingLevel.HEADING_1, d.HeadingLevel.HEADING_2, d.HeadingLevel.HEADING_3, d.HeadingLevel.HEADING_4];
      return new d.Paragraph({ heading: headings[level - 1], children });
    }
    case 'bullet':
      return new d.Paragraph({ bullet: { level }, children });
    case 'ordered':
      return new d.Paragraph({ numbering: { reference: ORDERED_REFERENCE, level, instance: block.instance }, children });
    case 'quote':
      return new d.Paragraph({ indent: { left: 720 * (level + 1) }, children });
    case 'code':
      return new d.Paragraph({ indent: { left: 720 }, children });
    case 'card':
      return new d.Paragraph({
        indent: { left: 240, right: 240 },
        shading: { type: d.ShadingType.CLEAR, fill: 'F2F5FA', color: 'auto' },
        border: { left: { style: d.BorderStyle.SINGLE, color: '526CA6', size: 18, space: 8 } },
        spacing: { before: 160, after: 160 },
        children,
      });
    case 'rule':
      return new d.Paragraph({ border: { bottom: { style: d.BorderStyle.SINGLE, color: 'auto', size: 6, space: 1 } } });
    case 'table':
      return buildTable(d, block.rows ?? []);
    default:
      return new d.Paragraph({ children });
  }
}

// The packed Word file of a plan whose images are loaded.
export async function packPlan(d: Docx, blocks: Block[]): Promise<Uint8Array> {
  const file = new d.Document({
    styles: {
      default: {
        document: { run: { font: 'Calibri', size: 22 }, paragraph: { spacing: { after: 160, line: 276 } } },
      },
    },
    numbering: {
      config: [
        {
          reference: ORDERED_REFERENCE,
          levels: Array.from({ length: MAX_LEVEL + 1 }, (_, level) => ({
            level,
            format: d.LevelFormat.DECIMAL,
            text: `%${level + 1}.`,
            alignment: d.AlignmentType.LEFT,
            style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
          })),
        },
      ],
    },
    sections: [{ children: blocks.map((block) => buildBlock(d, block)) }],
  });
  return new Uint8Array(await d.Packer.toArrayBuffer(file));
}

export interface WordExportDeps {
  backend: Pick<DocumentBackend, 'readDoc'> & Pick<ReferenceBackend, 'readAsset'>;
  loadDocx?: () => Promise<Docx>;
}

export interface BuiltWordFile {
  name: string;
  bytes: Uint8Array;
  warnings: string[];
}

// The Word file's name: the document's file name with `.docx` for its extension.
export function wordNameOf(id: string): string {
  const base = id.slice(id.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return `${dot > 0 ? base.slice(0, dot) : base}.docx`;
}

export async function buildWordFile(id: string, deps: WordExportDeps): Promise<BuiltWordFile> {
  const { raw } = await deps.backend.readDoc(id);
  const plan = planBlocks(readText(id, raw).doc);
  await loadImages(plan, (path) => deps.backend.readAsset(path));
  if (plan.blocks.length === 0) throw new Error(`${id} is empty, so there is nothing to export`);
  const docx = await (deps.loadDocx ?? (() => import('./exportDocx')))();
  return { name: wordNameOf(id), bytes: await packPlan(docx, plan.blocks), warnings: plan.warnings };
}
