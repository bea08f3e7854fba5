// The in-memory reference store: attached files with their extracted text, kept per
// frame key under the same paths, limits and texts as the vault's own store.
import { sha256Hex } from '../../lib/crypto';
import type { Backend, Reference, ReferenceExtraction } from '../types';
import { fail, isFrameKey } from './rules';

const MAX_BYTES = 10_485_760;
const MAX_REFERENCES = 12;
const MAX_TEXT_CHARS = 200_000;
const MAX_REASON_CHARS = 500;
const MAX_NAME_CHARS = 120;
const DEFAULT_WINDOW = 20_000;
const MAX_WINDOW = 40_000;

const NOT_A_FRAME_KEY = 'not a frame key (expected lowercase words separated by /)';
const NOT_A_PATH = 'not a reference path (expected .quillo/refs/<frame>/<uuid>.<ext>)';
const NO_SUCH_REFERENCE = 'no such reference';

const startsWith = (bytes: Uint8Array, ...lead: number[]) =>
  bytes.length >= lead.length && lead.every((b, i) => bytes[i] === b);
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
const utf8 = new TextDecoder('utf-8', { fatal: true });
function isUtf8(bytes: Uint8Array): boolean {
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

interface FileType {
  ext: string;
  kind: 'image' | 'text';
  matches(bytes: Uint8Array): boolean;
}

// The attachable types, by exact MIME text, with the test their bytes must pass.
const TYPES: Record<string, FileType> = {
  'image/png': { ext: 'png', kind: 'image', matches: (b) => startsWith(b, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a) },
  'image/jpeg': { ext: 'jpg', kind: 'image', matches: (b) => startsWith(b, 0xff, 0xd8, 0xff) },
  'image/gif': {
    ext: 'gif',
    kind: 'image',
    matches: (b) => startsWith(b, ...ascii('GIF87a')) || startsWith(b, ...ascii('GIF89a')),
  },
  'image/webp': {
    ext: 'webp',
    kind: 'image',
    matches: (b) => b.length >= 13 && startsWith(b, ...ascii('RIFF')) && startsWith(b.subarray(8), ...ascii('WEBP')),
  },
  'text/plain': { ext: 'txt', kind: 'text', matches: isUtf8 },
  'text/markdown': { ext: 'md', kind: 'text', matches: isUtf8 },
  'text/csv': { ext: 'csv', kind: 'text', matches: isUtf8 },
  'application/json': { ext: 'json', kind: 'text', matches: isUtf8 },
  'application/pdf': { ext: 'pdf', kind: 'text', matches: (b) => startsWith(b, ...ascii('%PDF-')) },
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': {
    ext: 'docx',
    kind: 'text',
    matches: (b) => startsWith(b, 0x50, 0x4b, 0x03, 0x04),
  },
};
const EXTENSIONS = new Set(Object.values(TYPES).map((t) => t.ext));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const PREFIX = '.quillo/refs/';

// The frame key of a well-formed reference path, else the path error.
function frameOfPath(path: string): string {
  const size = new TextEncoder().encode(path).length;
  if (size < 13 || size > 256 || !path.startsWith(PREFIX)) fail(NOT_A_PATH);
  const rest = path.slice(PREFIX.length);
  const slash = rest.lastIndexOf('/');
  const file = rest.slice(slash + 1);
  const dot = file.lastIndexOf('.');
  const frame = rest.slice(0, Math.max(slash, 0));
  if (slash < 0 || dot < 0 || !isFrameKey(frame) || !UUID.test(file.slice(0, dot)) || !EXTENSIONS.has(file.slice(dot + 1))) {
    fail(NOT_A_PATH);
  }
  return frame;
}

const chars = (text: string) => Array.from(text);

// Control characters and slashes become spaces, white space runs one space; an empty
// name is "attachment" and a long one is cut with an ellipsis.
function cleanName(name: string): string {
  const spaced = name.replace(/[\u0000-\u001f\u007f-\u009f/\\]/g, ' ');
  const joined = spaced.split(/\s+/u).filter(Boolean).join(' ');
  if (joined === '') return 'attachment';
  const all = chars(joined);
  return all.length > MAX_NAME_CHARS ? all.slice(0, MAX_NAME_CHARS - 1).join('').trimEnd() + '…' : joined;
}

// The report as the store keeps it: the reason cut, and the status settled against the
// text that was actually kept.
function settle(
  report: ReferenceExtraction,
  kind: 'image' | 'text',
  textChars: number,
  cut: boolean,
): ReferenceExtraction {
  const { original_chars, pages_read, total_pages, reason } = report;
  let status = report.status;
  if (kind === 'text' && textChars === 0) status = 'unreadable';
  else if (
    cut ||
    (original_chars != null && original_chars > textChars) ||
    (pages_read != null && total_pages != null && total_pages > pages_read)
  ) {
    status = 'partial';
  }
  return {
    status,
    ...(original_chars != null ? { original_chars } : {}),
    ...(pages_read != null ? { pages_read } : {}),
    ...(total_pages != null ? { total_pages } : {}),
    ...(reason != null ? { reason: chars(reason).slice(0, MAX_REASON_CHARS).join('') } : {}),
  };
}

interface Stored {
  frame: string;
  record: Reference;
  bytes: Uint8Array;
  text: string | null;
}

type ReferenceOperations = Pick<
  Backend,
  'addReference' | 'listReferences' | 'readReference' | 'readReferenceText' | 'removeReference'
>;

export class OfflineReferences {
  // In the order they were added, which is oldest first.
  readonly #stored = new Map<string, Stored>();
  #counter = 0;

  // The extracted text kept for a reference, or null.
  text(path: string): string | null {
    return this.#stored.get(path)?.text ?? null;
  }

  #find(path: string): Stored {
    frameOfPath(path);
    const stored = this.#stored.get(path);
    if (!stored) fail(NO_SUCH_REFERENCE);
    return stored;
  }

  readonly operations: ReferenceOperations = {
    addReference: async (frameKey, name, mime, bytes, text, _expectedVault, extraction) => {
      const type = Object.hasOwn(TYPES, mime) ? TYPES[mime] : undefined;
      if (!type) fail('that file type cannot be attached');
      if (bytes.length === 0) fail('that file is empty');
      if (bytes.length > MAX_BYTES) fail(`a reference must be smaller than ${MAX_BYTES} bytes`);
      if (!type.matches(bytes)) fail('the file does not match the type it was attached as');
      if (!isFrameKey(frameKey)) fail(NOT_A_FRAME_KEY);
      const held = [...this.#stored.values()].filter((s) => s.frame === frameKey).length;
      if (held >= MAX_REFERENCES) fail(`a frame holds at most ${MAX_REFERENCES} references`);

      const all = chars((text ?? '').trim());
      const cut = all.length > MAX_TEXT_CHARS;
      const kept = all.slice(0, MAX_TEXT_CHARS).join('');
      const textChars = Math.min(all.length, MAX_TEXT_CHARS);
      const settled = extraction ? settle(extraction, type.kind, textChars, cut) : undefined;

      const id = `00000000-0000-4000-8000-${(++this.#counter).toString(16).padStart(12, '0')}`;
      const copy = bytes.slice();
      const record: Reference = {
        path: `${PREFIX}${frameKey}/${id}.${type.ext}`,
        name: cleanName(name),
        mime,
        kind: type.kind,
        bytes: copy.length,
        text_chars: textChars,
        truncated: cut || settled?.status === 'partial',
        ...(settled ? { extraction: settled } : {}),
        content_hash: await sha256Hex(copy),
        added_at: Date.now(),
      };
      this.#stored.set(record.path, { frame: frameKey, record, bytes: copy, text: kept === '' ? null : kept });
      return structuredClone(record);
    },
    listReferences: async (frameKey) => {
      if (!isFrameKey(frameKey)) fail(NOT_A_FRAME_KEY);
      return [...this.#stored.values()].filter((s) => s.frame === frameKey).map((s) => structuredClone(s.record));
    },
    readReference: async (path) => this.#find(path).bytes.slice(),
    readReferenceText: async (path, offset, limit) => {
      const { text } = this.#find(path);
      if (text === null) fail('that reference holds no readable text');
      const all = chars(text);
      const from = offset ?? 0;
      const wanted = limit ?? DEFAULT_WINDOW;
      const part = all.slice(from, from + (wanted === 0 ? 1 : Math.min(wanted, MAX_WINDOW)));
      const next = from + part.length;
      return {
        text: part.join(''),
        offset: Math.min(from, all.length),
        next_offset: next < all.length ? next : null,
      };
    },
    removeReference: async (path) => {
      frameOfPath(path);
      this.#stored.delete(path);
      return null;
    },
  };
}
