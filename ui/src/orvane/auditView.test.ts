import { describe, expect, it } from 'vitest';
import {
  dateText,
  DATE_NOT_RECORDED,
  findingsView,
  FINDINGS_STEP,
  humanize,
  pagesView,
  readReport,
  scoreFigures,
  valueLayout,
  type AuditFinding,
} from './auditView';

const finding = (n: number, extra: Partial<AuditFinding> = {}): AuditFinding => ({
  id: `r${n}`,
  page_url: null,
  page_path: `/p${n}`,
  severity: 'high',
  category: 'meta',
  title: `Finding ${n}`,
  recommendation: 'Do better.',
  current_value: null,
  suggested_value: null,
  evidence: [],
  source_signals: [],
  impact: null,
  effort: null,
  confidence: null,
  status: 'open',
  ...extra,
});

describe('audit labels and dates', () => {
  it.each([
    ['sourceSignals', 'Source Signals'],
    ['page_url', 'Page url'],
    ['cms-committed', 'Cms committed'],
    ['', ''],
  ])('humanises %j as %j', (key, label) => {
    expect(humanize(key)).toBe(label);
  });

  it('gives "Date not recorded" for a missing, empty or unreadable date, else the local date', () => {
    for (const missing of [undefined, null, '', '  ', 'not a date', Number.NaN, {}]) {
      expect(dateText(missing)).toBe(DATE_NOT_RECORDED);
    }
    const format = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeZone: 'UTC' });
    expect(dateText('2026-03-04T10:00:00Z', format)).toBe('4 Mar 2026');
    expect(dateText(Date.UTC(2026, 2, 4), format)).toBe('4 Mar 2026');
  });
});

describe('the audit overview', () => {
  it('shows a null site score as "—" and "Not reported", a missing SEO score as "Not reported"', () => {
    const report = readReport({ id: 'a1', scores: { site: null, geo: 71.25 } });
    expect(scoreFigures(report.scores)).toEqual([
      { label: 'Site score', value: '—', note: 'Not reported' },
      { label: 'SEO score', value: 'Not reported', note: '' },
      { label: 'GEO score', value: '71.3', note: '' },
    ]);
    expect(scoreFigures({ site: 82, seo: 0, geo: null })[0]).toEqual({ label: 'Site score', value: '82', note: 'out of 100' });
  });
});

describe('findings', () => {
  const many = Array.from({ length: 120 }, (_, i) => finding(i + 1));

  it('shows 50, then 100, then all 120 findings', () => {
    let shown = FINDINGS_STEP;
    const steps: [number, string | null][] = [];
    for (;;) {
      const view = findingsView(many, '', shown, null);
      steps.push([view.shown.length, view.more]);
      if (!view.more) break;
      shown += FINDINGS_STEP;
    }
    expect(steps).toEqual([
      [50, 'Show more findings (50 of 120)'],
      [100, 'Show more findings (100 of 120)'],
      [120, null],
    ]);
  });

  it('matches the search in title, category, severity, page path and recommendation, case-insensitively', () => {
    const findings = [
      finding(1, { title: 'Missing TITLE tag' }),
      finding(2, { title: 'Slow images', recommendation: 'Set a title attribute' }),
      finding(3, { title: 'Headline order' }),
      finding(4, { title: 'Subtitle too long' }),
    ];
    expect(findingsView(findings, '  Title ', 50, null).matching.map((f) => f.id)).toEqual(['r1', 'r2', 'r4']);
    expect(findingsView(findings, 'p3', 50, null).matching.map((f) => f.id)).toEqual(['r3']);
    expect(findingsView(findings, 'HIGH', 50, null).matching).toHaveLength(4);
  });

  it('details the selected finding while it matches, else the first match, and says why nothing is listed', () => {
    const findings = [finding(1, { title: 'Title A' }), finding(2, { title: 'Other' })];
    expect(findingsView(findings, '', 50, 'r2').selected?.id).toBe('r2');
    expect(findingsView(findings, 'title', 50, 'r2').selected?.id).toBe('r1');
    expect(findingsView(findings, 'nothing', 50, null)).toMatchObject({ selected: null, empty: 'No findings match your search.' });
    expect(findingsView([], '', 50, null).empty).toBe('No recommendations were saved with this audit.');
  });
});

describe('report pages', () => {
  it('labels each page by title, path or URL and offers 50 more at a time', () => {
    const report = readReport({
      pages: [
        { id: 'a', url: 'https://x.test/a', path: '/a', title: 'About', status: 'completed' },
        { id: 'b', url: 'https://x.test/b', path: '/b', title: null, status: 'scan_failed' },
        { id: 'c', url: 'https://x.test/', path: '', title: '', status: 'queued' },
      ],
    });
    const view = pagesView(report.pages, 2);
    expect(view.heading).toBe('Pages in this report (3)');
    expect(view.shown).toEqual([
      { id: 'a', label: 'About', url: 'https://x.test/a', status: 'Completed' },
      { id: 'b', label: '/b', url: 'https://x.test/b', status: 'Scan failed' },
    ]);
    expect(view.more).toBe('Show more pages (2 of 3)');
    expect(pagesView(report.pages, 50).shown[2]!.label).toBe('https://x.test/');
  });
});

describe('the value view', () => {
  it('folds the third level of a nested summary as "<n> details", and lays the folded value out from depth 0', () => {
    const summary = { crawl: { coverage: { pages: { html: 10, pdf: 2 }, notes: ['a'] } } };
    // The section draws its value at depth 0.
    const top = valueLayout(summary.crawl, 0);
    expect(top).toEqual({ kind: 'object', entries: [['Coverage', summary.crawl.coverage]] });
    const second = valueLayout(summary.crawl.coverage, 1);
    expect(second.kind).toBe('object');
    expect(valueLayout(summary.crawl.coverage.pages, 2)).toEqual({
      kind: 'folded',
      summary: '2 details',
      value: { html: 10, pdf: 2 },
    });
    expect(valueLayout(['a'], 2)).toMatchObject({ kind: 'folded', summary: '1 item' });
    expect(valueLayout([1, 2], 3)).toMatchObject({ kind: 'folded', summary: '2 items' });
    expect(valueLayout({ html: 10 }, 0).kind).toBe('object');
  });

  it.each([
    [[], 1, { kind: 'empty', text: 'No items recorded.' }],
    [{}, 0, { kind: 'empty', text: 'No details recorded.' }],
    [null, 0, { kind: 'scalar', text: 'Not recorded' }],
    [undefined, 2, { kind: 'scalar', text: 'Not recorded' }],
    [true, 0, { kind: 'scalar', text: 'Yes' }],
    [false, 0, { kind: 'scalar', text: 'No' }],
    [0, 0, { kind: 'scalar', text: '0' }],
    ['<b>x</b>', 0, { kind: 'scalar', text: '<b>x</b>' }],
  ])('lays out %j at depth %i', (value, depth, layout) => {
    expect(valueLayout(value, depth)).toEqual(layout);
  });
});
