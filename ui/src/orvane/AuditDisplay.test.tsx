import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { OrvaneSiteAudit } from '../backend/types';
import { AuditDisplay } from './AuditDisplay';

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const audit = (recommendations: number, summary: Record<string, unknown> = {}): OrvaneSiteAudit => ({
  site_id: 's',
  organization_id: 'o',
  fetched_at: 1_700_000_000_000,
  warnings: [],
  audit: {
    id: 'a1',
    website_url: 'https://acme.test',
    scores: { site: 80, seo: 70, geo: null },
    counts: { total_pages: 2, scanned_pages: 2, completed_pages: 2, failed_pages: 0, total_recommendations: recommendations },
    summary,
    pages: [],
    recommendations: Array.from({ length: recommendations }, (_, i) => ({
      id: `r${i}`,
      page_path: `/p${i}`,
      severity: 'low',
      category: 'meta',
      title: i % 2 ? `Odd <b>title</b> ${i}` : `Even heading ${i}`,
      recommendation: 'Fix it.',
      evidence: [],
      source_signals: [],
      status: 'open',
    })),
  },
});

const show = (value: OrvaneSiteAudit) =>
  act(() => render(<AuditDisplay audit={value} busy={false} error={null} onRefresh={() => {}} />, root));
const options = () => root.querySelectorAll('[role="option"]');
const button = (text: RegExp) => [...root.querySelectorAll('button')].find((b) => text.test(b.textContent ?? ''));

describe('the audit display', () => {
  it('resets the shown findings to 50 when the search changes, and draws service text as text', async () => {
    await show(audit(120));
    await act(() => button(/Show more findings/)!.click());
    expect(options()).toHaveLength(100);

    const search = root.querySelector<HTMLInputElement>('input[aria-label="Search audit findings"]')!;
    await act(() => {
      search.value = 'TITLE';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(options()).toHaveLength(50);
    expect(button(/Show more findings/)!.textContent).toBe('Show more findings (50 of 60)');
    expect(root.querySelector('[role="option"] b')).toBeNull();
    expect(options()[0]!.textContent).toContain('Odd <b>title</b> 1');
  });

  it('draws a folded section only once it is opened', async () => {
    await show(audit(0, { crawl: { coverage: { pages: { html: 'ten pages' } } } }));
    const folded = root.querySelector<HTMLDetailsElement>('details.orvane-folded')!;
    expect(folded.querySelector('summary')!.textContent).toBe('1 details');
    expect(root.textContent).not.toContain('ten pages');
    await act(() => {
      folded.open = true;
      folded.dispatchEvent(new Event('toggle'));
    });
    expect(root.textContent).toContain('ten pages');
    expect(root.textContent).toContain('No recommendations were saved with this audit.');
  });
});
