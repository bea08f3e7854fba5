// Helpers for the Word tests: the conversion chunks as Node runs them, tiny image bytes,
// and an open stand-alone vault.
import * as docx from 'docx';
import JSZip from 'jszip';
import * as mammoth from 'mammoth';
import { VaultStore } from '../document';
import { scriptedBackend, type Overrides } from '../testing/scriptedBackend';
import type { Docx } from '../import/wordExport';
import type { Mammoth } from '../import/wordImport';

// Node's mammoth reads a buffer where the browser's reads an array buffer.
const nodeInput = (input: unknown) => ({ buffer: Buffer.from((input as { arrayBuffer: ArrayBuffer }).arrayBuffer) });
export const nodeMammoth = async (): Promise<Mammoth> => ({
  ...mammoth,
  convertToHtml: (input, options) => mammoth.convertToHtml(nodeInput(input), options),
  extractRawText: (input) => mammoth.extractRawText(nodeInput(input)),
});

export const nodeDocx = async (): Promise<Docx> => docx;

// The first bytes of a PNG of the given size: enough for every reader here.
export function pngHeader(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
}

// A converter that answers every image with a small PNG.
export const fakeConverter = async (bytes: Uint8Array, mime: string) => (mime === 'image/png' ? bytes : pngHeader(4, 3));

export async function packed(children: (docx.Paragraph | docx.Table)[]): Promise<Uint8Array> {
  const file = new docx.Document({ sections: [{ children }] });
  return new Uint8Array(await docx.Packer.toArrayBuffer(file));
}

// The Word file with its one embedded picture turned into an EMF picture.
export async function withEmfPicture(bytes: Uint8Array): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  const media = Object.keys(zip.files).find((name) => /\/media\/[^/]+$/.test(name))!;
  const picture = await zip.file(media)!.async('uint8array');
  zip.remove(media);
  const emf = media.replace(/\.\w+$/, '.emf');
  zip.file(emf, picture);
  const rels = 'word/_rels/document.xml.rels';
  const base = (path: string) => path.slice(path.lastIndexOf('/') + 1);
  zip.file(rels, (await zip.file(rels)!.async('string')).split(base(media)).join(base(emf)));
  const types = '[Content_Types].xml';
  const typesXml = await zip.file(types)!.async('string');
  zip.file(types, typesXml.replace('</Types>', '<Default Extension="emf" ContentType="image/x-emf"/></Types>'));
  return zip.generateAsync({ type: 'uint8array' });
}

export async function openVault(overrides: Overrides = {}) {
  const t = scriptedBackend(overrides);
  const vault = new VaultStore(t.backend);
  await vault.open('/v');
  return { t, vault };
}
