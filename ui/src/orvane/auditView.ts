// What the Cloud audit tab shows of a site's saved audit: labels made readable, local
// dates, the overview's figures, the findings that match a search and how many of them
// are shown, the pages of the report, and how a free-form value is laid out (nested
// objects and lists deeper than two levels start folded). The component only draws these.

export const DATE_NOT_RECORDED = 'Date not recorded';
export const FINDINGS_STEP = 50;
export const PAGES_STEP = 50;

export interface AuditScores {
  site: number | null;
  seo: number | null;
  geo: number | null;
}

export interface AuditCounts {
  total_pages: number;
  scanned_pages: number;
  completed_pages: number;
  failed_pages: number;
  total_recommendations: number;
}

export interface AuditPage {
  id: string;
  url: string;
  path: string;
  title: string | null;
  status: string;
}

export interface AuditFinding {
  id: string;
  page_url: string | null;
  page_path: string;
  severity: string;
  category: string;
  title: string;
  recommendation: string;
  current_value: string | null;
  suggested_value: string | null;
  evidence: unknown[];
  source_signals: unknown[];
  impact: string | null;
  effort: string | null;
  confidence: string | number | null;
  status: string;
}

export interface AuditReport {
  id: string;
  website_url: string;
  created_at: string | number | null;
  completed_at: string | number | null;
  scores: AuditScores;
  counts: AuditCounts;
  summary: Record<string, unknown>;
  pages: AuditPage[];
  recommendations: AuditFinding[];
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));
const textOrNull = (value: unknown): string | null => (value == null || value === '' ? null : text(value));
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const score = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const when = (value: unknown): string | number | null =>
  typeof value === 'string' || typeof value === 'number' ? value : null;

// The report as the display reads it, whatever the service left out.
export function readReport(audit: Record<string, unknown>): AuditReport {
  const scores = isObject(audit.scores) ? audit.scores : {};
  const counts = isObject(audit.counts) ? audit.counts : {};
  return {
    id: text(audit.id),
    website_url: text(audit.website_url),
    created_at: when(audit.created_at),
    completed_at: when(audit.completed_at),
    scores: { site: score(scores.site), seo: score(scores.seo), geo: score(scores.geo) },
    counts: {
      total_pages: count(counts.total_pages),
      scanned_pages: count(counts.scanned_pages),
      completed_pages: count(counts.completed_pages),
      failed_pages: count(counts.failed_pages),
      total_recommendations: count(counts.total_recommendations),
    },
    summary: isObject(audit.summary) ? audit.summary : {},
    pages: list(audit.pages)
      .filter(isObject)
      .map((page) => ({
        id: text(page.id),
        url: text(page.url),
        path: text(page.path),
        title: textOrNull(page.title),
        status: text(page.status),
      })),
    recommendations: list(audit.recommendations)
      .filter(isObject)
      .map((r) => ({
        id: text(r.id),
        page_url: textOrNull(r.page_url),
        page_path: text(r.page_path),
        severity: text(r.severity),
        category: text(r.category),
        title: text(r.title),
        recommendation: text(r.recommendation),
        current_value: r.current_value == null ? null : text(r.current_value),
        suggested_value: r.suggested_value == null ? null : text(r.suggested_value),
        evidence: list(r.evidence),
        source_signals: list(r.source_signals),
        impact: textOrNull(r.impact),
        effort: textOrNull(r.effort),
        confidence: r.confidence == null || r.confidence === '' ? null : (r.confidence as string | number),
        status: text(r.status),
      })),
  };
}

// A key or value made readable: "_" and "-" become spaces, a lower-case letter followed
// by a capital is split, and the first character is capitalised.
export function humanize(key: string): string {
  const spaced = key.replace(/[_-]/g, ' ').replace(/(\p{Ll})(\p{Lu})/gu, '$1 $2');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const localDateTime = (): Intl.DateTimeFormat =>
  new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// The local date and time of a moment (an ISO text or milliseconds since the epoch), or
// "Date not recorded" when it is missing or does not parse.
export function dateText(value: unknown, format: Intl.DateTimeFormat = localDateTime()): string {
  if (typeof value === 'string' ? value.trim() === '' : typeof value !== 'number') return DATE_NOT_RECORDED;
  const date = new Date(value as string | number);
  if (Number.isNaN(date.getTime())) return DATE_NOT_RECORDED;
  return format.format(date);
}

// ---- Overview ----

export interface ScoreFigure {
  label: string;
  value: string;
  note: string;
}

const figure = (value: number | null): string => (value === null ? '—' : String(Math.round(value * 10) / 10));

export function scoreFigures(scores: AuditScores): ScoreFigure[] {
  return [
    { label: 'Site score', value: figure(scores.site), note: scores.site === null ? 'Not reported' : 'out of 100' },
    { label: 'SEO score', value: scores.seo === null ? 'Not reported' : figure(scores.seo), note: '' },
    { label: 'GEO score', value: scores.geo === null ? 'Not reported' : figure(scores.geo), note: '' },
  ];
}

export function countFigures(counts: AuditCounts): { label: string; value: string }[] {
  return [
    { label: 'Pages completed', value: `${counts.completed_pages} of ${counts.total_pages}` },
    { label: 'Recommendations', value: String(counts.total_recommendations) },
    { label: 'Pages scanned', value: String(counts.scanned_pages) },
    { label: 'Pages failed', value: String(counts.failed_pages) },
  ];
}

// ---- Findings ----

export function findingMatches(finding: AuditFinding, search: string): boolean {
  const query = search.trim().toLowerCase();
  if (query === '') return true;
  const haystack = [finding.title, finding.category, finding.severity, finding.page_path, finding.recommendation]
    .join(' ')
    .toLowerCase();
  return haystack.includes(query);
}

export interface FindingsView {
  matching: AuditFinding[];
  shown: AuditFinding[];
  // "Show more findings (<shown> of <matching>)" while some matches are not shown.
  more: string | null;
  // The finding detailed: the selected one when it matches, else the first match.
  selected: AuditFinding | null;
  // Shown when nothing matches.
  empty: string | null;
}

export function findingsView(
  findings: readonly AuditFinding[],
  search: string,
  shownCount: number,
  selectedId: string | null,
): FindingsView {
  const matching = findings.filter((finding) => findingMatches(finding, search));
  const shown = matching.slice(0, shownCount);
  return {
    matching,
    shown,
    more: shown.length < matching.length ? `Show more findings (${shown.length} of ${matching.length})` : null,
    selected: matching.find((finding) => finding.id === selectedId) ?? matching[0] ?? null,
    empty:
      matching.length > 0
        ? null
        : search.trim() !== ''
          ? 'No findings match your search.'
          : 'No recommendations were saved with this audit.',
  };
}

export const findingHeading = (finding: AuditFinding): string =>
  `${humanize(finding.severity)} · ${humanize(finding.category)}`;
export const findingPlace = (finding: AuditFinding): string => finding.page_path || finding.page_url || 'Website';
export const findingAddress = (finding: AuditFinding): string =>
  finding.page_url || finding.page_path || 'Website-wide finding';

// ---- Pages ----

export function pagesView(pages: readonly AuditPage[], shownCount: number) {
  const shown = pages.slice(0, shownCount);
  return {
    heading: `Pages in this report (${pages.length})`,
    shown: shown.map((page) => ({
      id: page.id,
      label: page.title || page.path || page.url,
      url: page.url,
      status: humanize(page.status),
    })),
    more: shown.length < pages.length ? `Show more pages (${shown.length} of ${pages.length})` : null,
  };
}

// ---- Free-form values ----

export type ValueLayout =
  // An object or list below the second level: closed, its content laid out once opened
  // (from depth 0 again).
  | { kind: 'folded'; summary: string; value: unknown }
  | { kind: 'list'; items: unknown[] }
  | { kind: 'object'; entries: [label: string, value: unknown][] }
  | { kind: 'empty'; text: string }
  | { kind: 'scalar'; text: string };

export function valueLayout(value: unknown, depth: number): ValueLayout {
  if (Array.isArray(value)) {
    if (depth > 1) return { kind: 'folded', summary: `${value.length} ${value.length === 1 ? 'item' : 'items'}`, value };
    return value.length === 0 ? { kind: 'empty', text: 'No items recorded.' } : { kind: 'list', items: value };
  }
  if (isObject(value)) {
    const keys = Object.keys(value);
    if (depth > 1) return { kind: 'folded', summary: `${keys.length} details`, value };
    return keys.length === 0
      ? { kind: 'empty', text: 'No details recorded.' }
      : { kind: 'object', entries: keys.map((key) => [humanize(key), value[key]]) };
  }
  if (value === null || value === undefined) return { kind: 'scalar', text: 'Not recorded' };
  if (typeof value === 'boolean') return { kind: 'scalar', text: value ? 'Yes' : 'No' };
  return { kind: 'scalar', text: String(value) };
}

// The summary's sections, each titled with its readable key.
export function summarySections(summary: Record<string, unknown>): { key: string; title: string; value: unknown }[] {
  return Object.keys(summary).map((key) => ({ key, title: humanize(key), value: summary[key] }));
}
