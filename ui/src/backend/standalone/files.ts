// In-memory generated images and kept Word files.
import { randomUuid } from '../../lib/crypto';
import type { Backend } from '../types';
import { fail } from './rules';

const IMAGE_PATH = /^\.quillo\/assets\/generated-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.png$/;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export function isImagePath(path: string): boolean {
  return IMAGE_PATH.test(path);
}

type FileOperations = Pick<Backend, 'readAsset' | 'importWordAsset' | 'preserveWordOriginal'>;

export class OfflineFiles {
  readonly #images = new Map<string, Uint8Array>();

  // Puts an image in place, as the agent's image tool would.
  putImage(path: string, bytes: ArrayLike<number>): void {
    if (!isImagePath(path)) fail(`not a generated image path: ${path}`);
    this.#images.set(path, Uint8Array.from(bytes));
  }

  readonly operations: FileOperations = {
    readAsset: async (path) => {
      if (!isImagePath(path)) fail(`not a generated image path: ${path}`);
      const bytes = this.#images.get(path);
      if (!bytes) fail('no such generated image');
      return bytes.slice();
    },
    importWordAsset: async (bytes, mime) => {
      const png = mime === 'image/png' && bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
      if (!png) fail('Expected PNG image');
      const path = `.quillo/assets/generated-${randomUuid()}.png`;
      this.#images.set(path, bytes.slice());
      return path;
    },
    preserveWordOriginal: async (name, bytes) => {
      if (bytes.length === 0) fail('Empty Word file');
      return `.quillo/imports/${randomUuid()}-${name}`;
    },
  };
}
