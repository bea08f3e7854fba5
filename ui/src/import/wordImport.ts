// Importing a Word file as a new Markdown document of the open vault. Mammoth turns the
// file into HTML; its images become PNGs stored in the vault; the HTML is parsed inert
// (nothing in it runs or loads), cleaned, read through the editor's schema and written
// as Markdown. The original file is kept beside the vault's private data.
import type { ReferenceBackend } from '../backend/areas/references';
import { docFromBody, inertBody, markdownOf, schema } from '../editor';
import type { Node as PMNode } from 'prosemirror-model';
import { errorMessage } from '../lib/errors';
import { ImageConversionError, imageToPng, type ImageFailure } from './image';

export type Mammoth = typeof import('../lib/importDocx');

// Word files, embedded images and converted images: 32 MiB at most.
export const WORD_MAX_BYTES = 32 * 1024 * 1024;
export const IMAGE_MAX_PIXELS = 40_000_000;

export const NO_VAULT = 'Open a folder before importing a Word document.';
export const FOLDER_CHANGED_DURING_IMPORT = 'The document folder changed during Word import. Please try again.';
export const WORD_TOO_LARGE = 'Word documents must be 32 MB or smaller';
export const SIMPLIFIED =
  'Word formatting is simplified for Quillo. Page layout, headers/footers, comments, and tracked-change history are not preserved in the editable copy. The original Word file is kept separately.';

const ACCEPTED_IMAGES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp']);

const IMAGE_MESSAGES: Record<ImageFailure, string> = {
  'too-large': 'Embedded image exceeds 32 MB.',
  undecodable: 'Embedded image could not be decoded.',
  'decode-timeout': 'Embedded image could not be decoded.',
  dimensions: 'Embedded image dimensions exceed the import limit.',
  'no-surface': 'Image conversion is unavailable.',
  'encode-failed': 'Image conversion failed.',
  'result-too-large': 'Converted image exceeds 32 MB.',
};

// Turns an embedded image into PNG bytes; fails with an ImageConversionError.
export type ImageConverter = (bytes: Uint8Array, mime: string) => Promise<Uint8Array>;

export const convertEmbeddedImage: ImageConverter = (bytes, mime) =>
  imageToPng(bytes, mime, { maxBytes: WORD_MAX_BYTES, maxPixels: IMAGE_MAX_PIXELS });

export interface WordImportDeps {
  backend: Pick<ReferenceBackend, 'importWordAsset' | 'preserveWordOriginal'>;
  // The open vault: its path, and the creation of a document in it.
  vault: {
    readonly path: string | null;
    create(title: string, format: 'md', text: string, expectedVault: string): Promise<string>;
  };
  loadMammoth?: () => Promise<Mammoth>;
  convertImage?: ImageConverter;
}

export interface WordImportResult {
  // The new document, or null when the file held nothing to import.
  id: string | null;
  warnings: string[];
}

export interface NamedBytes {
  name: string;
  bytes: Uint8Array;
}

// The title of an imported file: its name without folders and without its last
// extension (a name that starts with its only dot keeps it).
export function titleOfFileName(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

const CELL_BLOCKS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI']);

// Table cells hold inline content only: each block inside a cell is replaced by its
// children and a space, innermost first.
export function flattenCells(body: HTMLElement): void {
  for (const cell of Array.from(body.querySelectorAll('td, th'))) {
    const blocks = Array.from(cell.querySelectorAll('*')).filter((e) => CELL_BLOCKS.has(e.tagName));
    for (const block of blocks.reverse()) {
      block.append(block.ownerDocument.createTextNode(' '));
      block.replaceWith(...Array.from(block.childNodes));
    }
  }
}

// The document with every list tight.
export function tightened(node: PMNode): PMNode {
  if (node.isLeaf || node.isTextblock) return node;
  const children: PMNode[] = [];
  node.forEach((child) => children.push(tightened(child)));
  const isList = node.type === schema.nodes.bullet_list || node.type === schema.nodes.ordered_list;
  return node.type.create(isList ? { ...node.attrs, tight: true } : node.attrs, children, node.marks);
}

// Mammoth's HTML as Markdown, keeping only the images stored in the vault.
export function markdownOfWordHtml(html: string, storedImages: ReadonlySet<string>): string {
  const { body } = inertBody(html);
  for (const image of Array.from(body.querySelectorAll('img'))) {
    if (!storedImages.has(image.getAttribute('src') ?? '')) image.remove();
  }
  flattenCells(body);
  return markdownOf(tightened(docFromBody(body)));
}

function arrayBufferOf(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export async function importWordFile(file: NamedBytes, deps: WordImportDeps): Promise<WordImportResult> {
  const { backend, vault } = deps;
  const vaultPath = vault.path;
  if (vaultPath === null) throw new Error(NO_VAULT);
  const check = () => {
    if (vault.path !== vaultPath) throw new Error(FOLDER_CHANGED_DURING_IMPORT);
  };
  if (file.bytes.length > WORD_MAX_BYTES) throw new Error(`${WORD_TOO_LARGE}.`);
  const mammoth = await (deps.loadMammoth ?? (() => import('../lib/importDocx')))();
  check();

  const convertImage = deps.convertImage ?? convertEmbeddedImage;
  const warnings: string[] = [];
  const stored = new Set<string>();
  let storeFailure: { error: unknown } | null = null;
  const omitted = { src: '' };
  const convertImageElement = mammoth.images.imgElement(async (image) => {
    if (storeFailure) return omitted;
    const type = image.contentType ?? '';
    if (!ACCEPTED_IMAGES.has(type)) {
      warnings.push(`An embedded ${type || 'unknown format'} image was omitted; use PNG or JPEG instead.`);
      return omitted;
    }
    let png: Uint8Array;
    try {
      png = await convertImage(new Uint8Array(await image.readAsArrayBuffer()), type);
    } catch (error) {
      const message = error instanceof ImageConversionError ? IMAGE_MESSAGES[error.failure] : errorMessage(error);
      warnings.push(`An embedded image was omitted: ${message}`);
      return omitted;
    }
    try {
      const path = await backend.importWordAsset(png, 'image/png', vaultPath);
      stored.add(path);
      return { src: path };
    } catch (error) {
      storeFailure ??= { error };
      return omitted;
    }
  });
  const result = await mammoth.convertToHtml(
    { arrayBuffer: arrayBufferOf(file.bytes) },
    { convertImage: convertImageElement, externalFileAccess: false },
  );
  if (storeFailure) throw (storeFailure as { error: unknown }).error;
  check();
  for (const message of result.messages) warnings.push(message.message);

  const markdown = markdownOfWordHtml(result.value, stored);
  if (markdown.trim() === '') return { id: null, warnings: unique(warnings) };

  await backend.preserveWordOriginal(file.name, file.bytes, vaultPath);
  check();
  const id = await vault.create(titleOfFileName(file.name), 'md', markdown, vaultPath);
  check();
  warnings.push(SIMPLIFIED);
  return { id, warnings: unique(warnings) };
}

function unique(texts: string[]): string[] {
  return [...new Set(texts)];
}
