// The records a canvas keeps: frames, the layout record stored under the layout key and
// the chat stored per frame. Values read from the vault are taken apart field by field;
// nothing of them is trusted, and texts stay texts.
import { randomUuid } from '../lib/crypto';
import { frameDocId, frameId } from './naming';

export const DEFAULT_WIDTH = 420;
export const DEFAULT_HEIGHT = 320;

// What one user turn's request drew on, one entry per reference.
export interface SourceReceiptEntry {
  id: string;
  name: string;
  version: string;
  completeness: string;
  scope: 'frame' | 'document';
}

export interface CompanyContextSource {
  source_id: string;
  version: string;
  scope: string;
}

// The company context an agent answer was given.
export interface CompanyContext {
  provider_policy_revision: string;
  workflow_id?: string;
  instruction_version?: string;
  sources: CompanyContextSource[];
}

export interface ChatTurn {
  role: 'user' | 'agent';
  text: string;
  // Milliseconds since the epoch, 0 when unknown.
  at: number;
  sources?: readonly SourceReceiptEntry[];
  // Material given without a request, supplied with the next request.
  pendingContext?: true;
  companyContext?: CompanyContext;
}

// A frame as the store holds it: an immutable record, replaced on every change.
export interface Frame {
  id: string;
  n: number;
  docId: string;
  title: string;
  seedText: string;
  conversationId: string;
  // Absent: every document reference, including later ones.
  documentReferencePaths?: readonly string[];
  // Both or neither.
  profileName?: string;
  model?: string;
  x: number;
  y: number;
  w: number;
  h: number;
  chat: readonly ChatTurn[];
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MAX_CONTEXT_TEXT = 512;
const MAX_CONTEXT_SOURCES = 32;

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isNonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

export const defaultTitle = (n: number) => `Frame ${n}`;

// A frame record of a saved layout, or null when it is to be dropped. `fresh` tells
// whether the frame was given a new conversation id, which must then be saved.
export function readFrame(value: unknown, slug: string): { frame: Frame; fresh: boolean } | null {
  if (!isRecord(value)) return null;
  const { n } = value;
  if (typeof n !== 'number' || !Number.isInteger(n) || n < 0) return null;
  if (('x' in value && typeof value.x !== 'number') || ('y' in value && typeof value.y !== 'number')) return null;
  const fresh = typeof value.conversationId !== 'string' || !UUID.test(value.conversationId);
  const frame: Frame = {
    id: frameId(n),
    n,
    docId: frameDocId(slug, n),
    title: typeof value.title === 'string' ? value.title : defaultTitle(n),
    seedText: typeof value.seedText === 'string' ? value.seedText : '',
    conversationId: fresh ? randomUuid() : (value.conversationId as string),
    x: isFiniteNumber(value.x) ? value.x : 0,
    y: isFiniteNumber(value.y) ? value.y : 0,
    w: isFiniteNumber(value.w) && value.w > 0 ? value.w : DEFAULT_WIDTH,
    h: isFiniteNumber(value.h) && value.h > 0 ? value.h : DEFAULT_HEIGHT,
    chat: [],
  };
  if (Array.isArray(value.documentReferencePaths)) {
    frame.documentReferencePaths = value.documentReferencePaths.filter((path) => typeof path === 'string');
  }
  if (isNonBlank(value.profileName) && isNonBlank(value.model)) {
    frame.profileName = value.profileName;
    frame.model = value.model;
  }
  return { frame, fresh };
}

export interface LayoutFields {
  documentId: string;
  storageSlug: string;
  next: number;
  selected: string | null;
  maximized: string | null;
  frames: readonly Frame[];
}

// The layout record as one compact JSON text; optional frame fields are left out.
export function layoutText({ documentId, storageSlug, next, selected, maximized, frames }: LayoutFields): string {
  return JSON.stringify({
    v: 1,
    documentId,
    storageSlug,
    next,
    selected,
    maximized,
    frames: frames.map((frame) => ({
      n: frame.n,
      title: frame.title,
      seedText: frame.seedText,
      conversationId: frame.conversationId,
      ...(frame.documentReferencePaths ? { documentReferencePaths: frame.documentReferencePaths } : {}),
      ...(frame.profileName && frame.model ? { profileName: frame.profileName, model: frame.model } : {}),
      x: frame.x,
      y: frame.y,
      w: frame.w,
      h: frame.h,
    })),
  });
}

// A company context record, or null when any part of it is not as it must be.
export function readCompanyContext(value: unknown): CompanyContext | null {
  const text = (v: unknown): v is string => typeof v === 'string' && v !== '' && v.length <= MAX_CONTEXT_TEXT;
  const optional = (v: unknown) => v === undefined || v === null || text(v);
  if (!isRecord(value) || !text(value.provider_policy_revision)) return null;
  if (!optional(value.workflow_id) || !optional(value.instruction_version)) return null;
  const { sources } = value;
  if (!Array.isArray(sources) || sources.length > MAX_CONTEXT_SOURCES) return null;
  const kept: CompanyContextSource[] = [];
  for (const source of sources) {
    if (!isRecord(source) || !text(source.source_id) || !text(source.version) || !text(source.scope)) return null;
    kept.push({ source_id: source.source_id, version: source.version, scope: source.scope });
  }
  return {
    provider_policy_revision: value.provider_policy_revision,
    ...(text(value.workflow_id) ? { workflow_id: value.workflow_id } : {}),
    ...(text(value.instruction_version) ? { instruction_version: value.instruction_version } : {}),
    sources: kept,
  };
}

function readSource(value: unknown): SourceReceiptEntry | null {
  if (!isRecord(value)) return null;
  const { id, name, version, completeness, scope } = value;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof version !== 'string') return null;
  if (typeof completeness !== 'string' || (scope !== 'frame' && scope !== 'document')) return null;
  return { id, name, version, completeness, scope };
}

function readTurn(value: unknown): ChatTurn | null {
  if (!isRecord(value) || (value.role !== 'user' && value.role !== 'agent') || typeof value.text !== 'string') {
    return null;
  }
  const turn: ChatTurn = { role: value.role, text: value.text, at: isFiniteNumber(value.at) ? value.at : 0 };
  if (Array.isArray(value.sources)) {
    turn.sources = value.sources.map(readSource).filter((source) => source !== null);
  }
  if (value.pendingContext === true) turn.pendingContext = true;
  const context = readCompanyContext(value.companyContext);
  if (context) turn.companyContext = context;
  return turn;
}

// A saved chat (null: none saved), or null when it cannot be read as one: a value that is
// no array, or a turn without a role or a text, makes the whole chat unreadable.
export function readChat(text: string | null): ChatTurn[] | null {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  const turns: ChatTurn[] = [];
  for (const element of value) {
    const turn = readTurn(element);
    if (!turn) return null;
    turns.push(turn);
  }
  return turns;
}

// A copy of the map with the key set, or left out when the value is undefined.
export function withKey<V>(map: Readonly<Record<string, V>>, key: string, value: V | undefined): Readonly<Record<string, V>> {
  if (value === undefined) {
    if (!(key in map)) return map;
    const { [key]: _dropped, ...rest } = map;
    return rest;
  }
  return { ...map, [key]: value };
}

// The saved value as a JSON object, or null when it is none.
export function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}
