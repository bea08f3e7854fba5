// Documents and the vault: listing, reading, writing and journalling documents, search,
// the vault's state values, the native document dialog and the watcher's events.
import type { Unlisten } from './shell';

export interface DocMetaDto {
  id: string;
  title: string;
}

export interface DocDto {
  id: string;
  front_matter: unknown;
  body: string;
  raw: string;
  hash: string;
}

export interface HitDto {
  id: string;
  score: number;
  snippet: string;
}

export interface RecoveredDto {
  id: string;
  buffer: string;
  // The content hash of the text the buffer was based on ('' when there was no file), or
  // null when the entry does not say.
  base: string | null;
}

export interface WordFile {
  name: string;
  bytes: number[];
}

export interface DocumentLocation {
  folder: string;
  id: string;
  word?: WordFile;
}

// write_doc's error when the file changed on disk since the text the save was based on
// (its `expectedHash`): nothing was written. The same text as the native command's.
export const SAVE_CONFLICT = 'The document was changed outside Quillo since it was opened. Nothing was saved.';
// The start of write_doc's error when `createOnly` finds a file at the id (listed or
// not): nothing was written. The id follows it.
export const NAME_TAKEN = 'document already exists: ';

export interface DocumentBackend {
  openVault(path: string): Promise<DocMetaDto[]>;
  readDoc(id: string): Promise<DocDto>;
  // With `expectedHash` (the hash of the text the buffer was based on), a file whose
  // content on disk has another hash is left alone and the save fails with SAVE_CONFLICT.
  // With `createOnly`, any file already at the id is left alone and the write fails
  // with NAME_TAKEN and the id.
  writeDoc(
    id: string,
    raw: string,
    expectedVault?: string | null,
    expectedHash?: string | null,
    createOnly?: boolean,
  ): Promise<DocDto>;
  // `base`: the content hash of the text the buffer was based on; when not given, the
  // back end notes the file's hash as it is now.
  journalDoc(id: string, buffer: string, base?: string | null): Promise<null>;
  // The document's journal entry goes: its unsaved text was given up.
  discardJournal(id: string): Promise<null>;
  recoverJournal(): Promise<RecoveredDto[]>;
  search(query: string, limit: number): Promise<HitDto[]>;
  stateRead(key: string): Promise<string | null>;
  stateWrite(key: string, value: string): Promise<null>;
  // Absent where there is no native dialog.
  chooseDocument?(create: boolean): Promise<DocumentLocation | null>;
  onVaultChanged(handler: (id: string) => void): Promise<Unlisten>;
  onVaultRemoved(handler: (id: string) => void): Promise<Unlisten>;
}
