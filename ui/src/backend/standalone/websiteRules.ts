// The checks every website page passes before the in-memory back end keeps it. The
// limits, allowed values and refusal texts are read from websiteRules.json, the table
// the native store's tests check their own constants and refusals against, so both
// stores refuse the same pages with the same texts.
import type { WebsitePage } from '../types';
import { sha256Hex } from '../../lib/crypto';
import tableText from './websiteRules.json?raw';
import { fail } from './rules';

interface WebsiteRuleTable {
  texts: Record<
    | 'invalidId'
    | 'invalidSchemaOrPath'
    | 'invalidHashOrSize'
    | 'invalidRevision'
    | 'invalidSectionMetadata'
    | 'invalidTargets'
    | 'invalidSuggestionsOrFrames'
    | 'recordTooLarge'
    | 'notFound'
    | 'revisionConflict'
    | 'snapshotImmutable'
    | 'targetsNeedStructure'
    | 'sectionImmutable'
    | 'needsNewerRevision'
    | 'draftConflict'
    | 'folderChanged',
    string
  >;
  limits: Record<
    | 'maxHtmlBytes'
    | 'maxSectionFrames'
    | 'maxPathLength'
    | 'maxSectionHtmlBytes'
    | 'maxLabelChars'
    | 'maxRecordBytes'
    | 'maxRevision',
    number
  >;
  skills: string[];
  statuses: string[];
}

const TABLE = JSON.parse(tableText) as WebsiteRuleTable;
export const WEBSITE_TEXTS = TABLE.texts;
const LIMITS = TABLE.limits;

const PAGE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const FRAME_ID = /^frame-[1-9][0-9]*$/;
const encoder = new TextEncoder();

const bytes = (text: string) => encoder.encode(text).length;
const isRevision = (n: number) => Number.isInteger(n) && n >= 0 && n <= LIMITS.maxRevision;

export function checkWebsiteId(id: string): void {
  if (!PAGE_ID.test(id)) fail(WEBSITE_TEXTS.invalidId);
}

function sectionsFine(p: WebsitePage): boolean {
  if (p.draft_source_html !== undefined && bytes(p.draft_source_html) > LIMITS.maxHtmlBytes) return false;
  const frames = p.section_frames ?? [];
  if (frames.length > LIMITS.maxSectionFrames) return false;
  const seen = new Set<string>();
  for (const f of frames) {
    const fine =
      FRAME_ID.test(f.frame_id) &&
      f.page_id === p.id &&
      f.source_hash === p.source_hash &&
      f.base_revision <= p.draft_revision &&
      f.source_path.length > 0 &&
      f.source_path.length <= LIMITS.maxPathLength &&
      bytes(f.source_html) <= LIMITS.maxSectionHtmlBytes &&
      [...f.label].length <= LIMITS.maxLabelChars &&
      !seen.has(f.frame_id);
    if (!fine) return false;
    seen.add(f.frame_id);
  }
  const undo = p.section_undo;
  return !undo || (bytes(undo.before_source_html) <= LIMITS.maxHtmlBytes && undo.applied_revision <= p.draft_revision);
}

// Refuses the page with the text of the first rule it breaks: id, schema and document
// path, HTML sizes and snapshot hash, revision, section frames and undo, targets,
// analysis frames and suggestions, and the size of its record. A snapshot equal to
// `known`'s, a page that passed before, is not hashed again.
export async function checkWebsitePage(p: WebsitePage, known?: WebsitePage): Promise<void> {
  checkWebsiteId(p.id);
  if (p.schema_version !== 1 || p.doc_id !== `.quillo/websites/${p.id}.html`) fail(WEBSITE_TEXTS.invalidSchemaOrPath);
  const knownSnapshot = known?.source_hash === p.source_hash && known.original_html === p.original_html;
  if (
    bytes(p.original_html) > LIMITS.maxHtmlBytes ||
    bytes(p.draft_html) > LIMITS.maxHtmlBytes ||
    (!knownSnapshot && p.source_hash !== (await sha256Hex(p.original_html)))
  ) {
    fail(WEBSITE_TEXTS.invalidHashOrSize);
  }
  if (!isRevision(p.draft_revision)) fail(WEBSITE_TEXTS.invalidRevision);
  if (!sectionsFine(p)) fail(WEBSITE_TEXTS.invalidSectionMetadata);

  const targetIds = new Set<string>();
  for (const t of p.targets) {
    if (t.id === '' || targetIds.has(t.id) || t.source_path.length > LIMITS.maxPathLength) {
      fail(WEBSITE_TEXTS.invalidTargets);
    }
    targetIds.add(t.id);
  }
  const suggestionsFine =
    Object.keys(p.frames).every((skill) => TABLE.skills.includes(skill)) &&
    p.suggestions.every(
      (s) =>
        TABLE.skills.includes(s.skill) &&
        s.page_id === p.id &&
        targetIds.has(s.target_id) &&
        s.source_hash === p.source_hash &&
        TABLE.statuses.includes(s.status),
    );
  if (!suggestionsFine) fail(WEBSITE_TEXTS.invalidSuggestionsOrFrames);
  if (bytes(JSON.stringify(p)) > LIMITS.maxRecordBytes) fail(WEBSITE_TEXTS.recordTooLarge);
}
