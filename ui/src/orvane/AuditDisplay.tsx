// The Cloud audit tab: the site's saved audit as the view model lays it out. Everything
// from the service is drawn as text; addresses are text, not links.
import { useState } from 'preact/hooks';
import type { OrvaneSiteAudit } from '../backend/types';
import { Progress } from '../lib/Progress';
import {
  countFigures,
  dateText,
  findingAddress,
  findingHeading,
  findingPlace,
  findingsView,
  FINDINGS_STEP,
  humanize,
  pagesView,
  PAGES_STEP,
  readReport,
  scoreFigures,
  summarySections,
  valueLayout,
  type AuditFinding,
  type AuditReport,
} from './auditView';

export interface AuditDisplayProps {
  audit: OrvaneSiteAudit | null;
  busy: boolean;
  error: string | null;
  onRefresh(): void;
}

export function AuditDisplay({ audit, busy, error, onRefresh }: AuditDisplayProps) {
  const report = audit ? readReport(audit.audit) : null;
  return (
    <section class="orvane-audit" aria-label="Saved cloud audit">
      <header class="orvane-audit-head">
        <h3>Saved cloud audit</h3>
        <p>Read the existing report from Orvane. Viewing it does not start a new audit.</p>
        <button type="button" disabled={busy} onClick={onRefresh}>
          Refresh report
        </button>
      </header>
      {busy && <Progress label={report ? 'Refreshing saved audit…' : 'Loading saved audit…'} />}
      {error && (
        <div class="orvane-error" role="alert">
          <strong>The cloud audit could not be loaded</strong>
          <p>{error}</p>
          {report && <p>The previously loaded report is still shown below.</p>}
          <button type="button" disabled={busy} onClick={onRefresh}>
            Retry audit
          </button>
        </div>
      )}
      {audit && report ? (
        <Report key={report.id} report={report} warnings={audit.warnings} fetchedAt={audit.fetched_at} />
      ) : (
        !busy &&
        !error && (
          <p class="orvane-empty">
            There is no saved cloud audit for this website yet. Complete an audit in Orvane, then refresh this report.
          </p>
        )
      )}
    </section>
  );
}

function Report({ report, warnings, fetchedAt }: { report: AuditReport; warnings: readonly string[]; fetchedAt: number }) {
  const sections = summarySections(report.summary);
  return (
    <div class="orvane-report">
      <p class="orvane-report-meta">
        <span>Completed in Orvane</span> <span>{dateText(report.completed_at ?? report.created_at)}</span>{' '}
        <span class="orvane-url">{report.website_url}</span>
      </p>
      <dl class="orvane-overview" aria-label="Audit overview">
        {scoreFigures(report.scores).map((score) => (
          <div key={score.label}>
            <dt>{score.label}</dt>
            <dd>
              {score.value}
              {score.note && <span class="orvane-note"> {score.note}</span>}
            </dd>
          </div>
        ))}
        {countFigures(report.counts).map((figure) => (
          <div key={figure.label}>
            <dt>{figure.label}</dt>
            <dd>{figure.value}</dd>
          </div>
        ))}
      </dl>
      {warnings.length > 0 && (
        <section aria-label="Report notes">
          <h4>Report notes</h4>
          <ul>
            {warnings.map((warning, i) => (
              <li key={i}>{warning}</li>
            ))}
          </ul>
        </section>
      )}
      <section aria-label="Report overview">
        <h4>Report overview</h4>
        {sections.length === 0 ? (
          <p>No summary sections were saved with this audit.</p>
        ) : (
          sections.map((section) => (
            <details key={section.key} open class="orvane-summary-section">
              <summary>{section.title}</summary>
              <ValueView value={section.value} depth={0} />
            </details>
          ))
        )}
      </section>
      <Findings findings={report.recommendations} />
      <AuditPages report={report} />
      <p class="orvane-report-meta">Retrieved from Orvane {dateText(fetchedAt)}</p>
    </div>
  );
}

function Findings({ findings }: { findings: readonly AuditFinding[] }) {
  const [search, setSearch] = useState('');
  const [shownCount, setShownCount] = useState(FINDINGS_STEP);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const view = findingsView(findings, search, shownCount, selectedId);
  return (
    <section class="orvane-findings" aria-label="Findings">
      <h4>
        Findings <span class="orvane-count">{findings.length}</span>
      </h4>
      <input
        type="search"
        aria-label="Search audit findings"
        placeholder="Search findings, categories or pages"
        value={search}
        onInput={(event) => {
          setSearch((event.target as HTMLInputElement).value);
          setShownCount(FINDINGS_STEP);
        }}
      />
      {view.empty ? (
        <p class="orvane-empty">{view.empty}</p>
      ) : (
        <>
          <ul class="orvane-finding-list" role="listbox" aria-label="Choose an audit finding">
            {view.shown.map((finding) => (
              <li
                key={finding.id}
                role="option"
                tabIndex={0}
                aria-selected={finding === view.selected}
                onClick={() => setSelectedId(finding.id)}
                onKeyDown={(event) => {
                  if (event.key !== 'Enter' && event.key !== ' ') return;
                  event.preventDefault();
                  setSelectedId(finding.id);
                }}
              >
                <span class="orvane-finding-kind">{findingHeading(finding)}</span>
                <strong>{finding.title}</strong>
                <span class="orvane-finding-place">{findingPlace(finding)}</span>
              </li>
            ))}
          </ul>
          {view.more && (
            <button type="button" onClick={() => setShownCount((n) => n + FINDINGS_STEP)}>
              {view.more}
            </button>
          )}
          {view.selected && <FindingDetail finding={view.selected} />}
        </>
      )}
    </section>
  );
}

function FindingDetail({ finding }: { finding: AuditFinding }) {
  // The values shown only when the finding has them.
  const values: [string, string | number | null][] = [
    ['Current', finding.current_value],
    ['Suggested', finding.suggested_value],
    ['Impact', finding.impact],
    ['Effort', finding.effort],
    ['Confidence', finding.confidence],
  ];
  return (
    <article class="orvane-finding" aria-label="Selected audit finding">
      <p class="orvane-finding-kind">
        <span>{humanize(finding.severity)}</span> · <span>{humanize(finding.category)}</span> ·{' '}
        <span>Status: {finding.status}</span>
      </p>
      <h5>{finding.title}</h5>
      <p class="orvane-url">{findingAddress(finding)}</p>
      <p>{finding.recommendation}</p>
      <dl>
        {values
          .filter(([, value]) => value !== null)
          .map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{String(value)}</dd>
            </div>
          ))}
      </dl>
      {finding.evidence.length > 0 && (
        <details>
          <summary>Evidence ({finding.evidence.length})</summary>
          <ValueView value={finding.evidence} depth={0} />
        </details>
      )}
      {finding.source_signals.length > 0 && (
        <details>
          <summary>Source signals ({finding.source_signals.length})</summary>
          <ValueView value={finding.source_signals} depth={0} />
        </details>
      )}
    </article>
  );
}

function AuditPages({ report }: { report: AuditReport }) {
  const [open, setOpen] = useState(false);
  const [shownCount, setShownCount] = useState(PAGES_STEP);
  const view = pagesView(report.pages, shownCount);
  return (
    <details class="orvane-audit-pages" open={open} onToggle={(event) => setOpen((event.target as HTMLDetailsElement).open)}>
      <summary>{view.heading}</summary>
      {open && (
        <>
          <ul>
            {view.shown.map((page) => (
              <li key={page.id}>
                <strong>{page.label}</strong> <span class="orvane-url">{page.url}</span> <span>{page.status}</span>
              </li>
            ))}
          </ul>
          {view.more && (
            <button type="button" onClick={() => setShownCount((n) => n + PAGES_STEP)}>
              {view.more}
            </button>
          )}
        </>
      )}
    </details>
  );
}

// A free-form value: nested objects and lists deeper than two levels start closed, and
// their content is drawn only once opened.
export function ValueView({ value, depth }: { value: unknown; depth: number }) {
  const layout = valueLayout(value, depth);
  switch (layout.kind) {
    case 'folded':
      return <FoldedValue summary={layout.summary} value={layout.value} />;
    case 'list':
      return (
        <ol class="orvane-value">
          {layout.items.map((item, i) => (
            <li key={i}>
              <ValueView value={item} depth={depth + 1} />
            </li>
          ))}
        </ol>
      );
    case 'object':
      return (
        <dl class="orvane-value">
          {layout.entries.map(([label, item], i) => (
            <div key={i}>
              <dt>{label}</dt>
              <dd>
                <ValueView value={item} depth={depth + 1} />
              </dd>
            </div>
          ))}
        </dl>
      );
    case 'empty':
      return <span class="orvane-empty">{layout.text}</span>;
    case 'scalar':
      return <span>{layout.text}</span>;
  }
}

function FoldedValue({ summary, value }: { summary: string; value: unknown }) {
  const [open, setOpen] = useState(false);
  return (
    <details class="orvane-folded" open={open} onToggle={(event) => setOpen((event.target as HTMLDetailsElement).open)}>
      <summary>{summary}</summary>
      {open && <ValueView value={value} depth={0} />}
    </details>
  );
}
