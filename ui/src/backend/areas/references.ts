// Reference files and stored images: the files kept beside a document or canvas frame,
// and the vault's assets (generated images, images and originals of imported Word files).

export type ExtractionStatus = 'complete' | 'partial' | 'unreadable';

export interface ReferenceExtraction {
  status: ExtractionStatus;
  original_chars?: number;
  pages_read?: number;
  total_pages?: number;
  reason?: string;
}

export interface Reference {
  path: string;
  name: string;
  mime: string;
  kind: 'image' | 'text';
  bytes: number;
  text_chars: number;
  truncated: boolean;
  extraction?: ReferenceExtraction;
  content_hash?: string;
  added_at: number;
}

export interface TextWindow {
  text: string;
  offset: number;
  next_offset: number | null;
}

export interface ReferenceBackend {
  readAsset(path: string): Promise<Uint8Array>;
  addReference(
    frameKey: string,
    name: string,
    mime: string,
    bytes: Uint8Array,
    text?: string | null,
    expectedVault?: string | null,
    extraction?: ReferenceExtraction | null,
  ): Promise<Reference>;
  listReferences(frameKey: string, expectedVault?: string | null): Promise<Reference[]>;
  readReference(path: string): Promise<Uint8Array>;
  readReferenceText(
    path: string,
    offset?: number | null,
    limit?: number | null,
    expectedVault?: string | null,
  ): Promise<TextWindow>;
  removeReference(path: string, expectedVault?: string | null): Promise<null>;
  importWordAsset(bytes: Uint8Array, mime: string, expectedVault?: string | null): Promise<string>;
  preserveWordOriginal(name: string, bytes: Uint8Array, expectedVault?: string | null): Promise<string>;
}
