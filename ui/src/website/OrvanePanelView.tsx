// The Orvane workspace popover: the connection's status and buttons, the sign-in address
// to copy when the browser did not open, the site chooser, the Pages and Cloud audit
// tabs, the brand context of a page bound to a remote page, and the choice offered when
// a remote page's source changed. Everything from the service is drawn as text.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { OrvaneBrandContext, OrvanePageSummary, WebsitePage } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { useStore } from '../lib/useStore';
import { Progress } from '../lib/Progress';
import { AuditDisplay } from '../orvane/AuditDisplay';
import { dateText } from '../orvane/auditView';
import { organizationOf, type OrvaneWorkspaceState, type OrvaneWorkspaceStore } from '../orvane/orvane';
import {
  ACTION_LABELS,
  connectionActions,
  downloadable,
  downloadButtonText,
  downloadStateText,
  DOWNLOAD_UNFINISHED,
  manualSignInUrl,
  NOT_DOWNLOADABLE,
  pageAction,
  pageMatches,
  pagesIntro,
  progressText,
  selectionText,
  statusLine,
  type ConnectionAction,
} from './orvanePanel';
import { shownDownloads, SOURCE_CHANGED, type DownloadResult } from './remote';
import type { WorkspaceController } from './workspace';
import { platformText } from '../lib/platformWords';
import { joinSentences } from '../lib/text';
import '../orvane/orvane.css';

const LOCAL_DRAFTS = 'Local drafts remain available.';

// Errors that already say so (the connection's own refusals) are not told twice.
function withLocalDrafts(error: string): string {
  return error.endsWith(LOCAL_DRAFTS) ? error : joinSentences(error, LOCAL_DRAFTS);
}

type Tab = 'pages' | 'audit';
const TABS: readonly Tab[] = ['pages', 'audit'];

export function OrvanePanel({ controller }: { controller: WorkspaceController }) {
  const connection = controller.store.connection;
  if (!connection) return <p class="website-placeholder">Orvane is not available here.</p>;
  return <Panel controller={controller} connection={connection} />;
}

function Panel({ controller, connection }: { controller: WorkspaceController; connection: OrvaneWorkspaceStore }) {
  const s = useStore(connection);
  const ws = useStore(controller.store);
  const { remoteChoice } = useStore(controller.store.remote);
  const [tab, setTab] = useState<Tab>('pages');
  // The failure of the last panel action (opening a remote page, a brand reference).
  const [message, setMessage] = useState<string | null>(null);
  // The connection action the writer started, while it runs. The reads the panel makes by
  // itself (the status as it opens, the sites and pages after it) do not hold the
  // connection buttons: a connection action supersedes them, so a click is never lost.
  const [acting, setActing] = useState(false);
  useEffect(() => {
    void connection.refresh();
  }, [connection]);

  const progress = progressText(s);
  const signInUrl = manualSignInUrl(s);
  const connected = s.status.kind === 'connected' && !!s.status.connection;
  const run = (action: ConnectionAction) => {
    setMessage(null);
    setActing(true);
    const done =
      action === 'cancel'
        ? connection.cancel()
        : action === 'refresh'
          ? connection.refresh()
          : action === 'disconnect'
            ? connection.disconnect()
            : connection.connect();
    void done.finally(() => setActing(false));
  };
  const chooseTab = (next: Tab) => {
    setTab(next);
    if (next === 'audit' && !s.audit && !s.auditBusy && s.siteId) void connection.loadAudit();
  };

  return (
    <div class="orvane-panel">
      <header class="orvane-head">
        <h2>Orvane</h2>
        {progress && <Progress label={progress} compact />}
      </header>
      <p class="orvane-status" data-status-kind={s.status.kind}>
        {platformText(statusLine(s))}
      </p>
      <div class="orvane-actions">
        {connectionActions(s).map((action) => (
          <button key={action} type="button" disabled={acting && action !== 'cancel'} onClick={() => run(action)}>
            {ACTION_LABELS[action]}
          </button>
        ))}
      </div>
      {signInUrl && (
        <section class="orvane-manual" aria-label="Browser did not open?">
          <h3>Browser did not open?</h3>
          <p>Copy this sign-in URL into your browser to finish connecting.</p>
          <input
            type="text"
            readOnly
            aria-label="Orvane sign-in URL"
            value={signInUrl}
            onFocus={(event) => (event.target as HTMLInputElement).select()}
          />
        </section>
      )}
      {s.error && s.error !== s.pagesError && (
        <p class="orvane-error" role="alert">
          {platformText(withLocalDrafts(s.error))}
        </p>
      )}
      {s.notice && (
        <p class="orvane-notice" role="status">
          {s.notice}
        </p>
      )}
      {message && (
        <p class="orvane-error" role="alert">
          {platformText(message)}
        </p>
      )}
      {remoteChoice && <RemoteChoicePrompt controller={controller} onError={setMessage} />}
      {connected && (
        <>
          <SiteChooser
            s={s}
            onChoose={(id) => {
              void connection.selectSite(id);
              if (tab === 'audit') void connection.loadAudit();
            }}
            onMore={() => void connection.loadSites(true)}
            onRefresh={() => void connection.loadSites(false)}
          />
          <Tabs tab={tab} s={s} onChoose={chooseTab} />
          <div role="tabpanel" id={`orvane-tab-${tab}`} aria-labelledby={`orvane-tab-button-${tab}`}>
            {tab === 'pages' ? (
              s.siteId ? (
                <PagesTab key={`${s.generation}:${s.siteId}`} controller={controller} connection={connection} onError={setMessage} />
              ) : (
                <p class="orvane-empty">Choose a website to browse its pages and download local copies.</p>
              )
            ) : s.siteId ? (
              <AuditDisplay
                audit={s.audit}
                busy={s.auditBusy}
                error={s.auditError}
                onRefresh={() => void connection.loadAudit()}
              />
            ) : (
              <p class="orvane-empty">Choose a website to read its saved cloud audit.</p>
            )}
          </div>
        </>
      )}
      {ws.page?.remote && <BrandContext controller={controller} connection={connection} page={ws.page} onError={setMessage} />}
    </div>
  );
}

function SiteChooser({
  s,
  onChoose,
  onMore,
  onRefresh,
}: {
  s: OrvaneWorkspaceState;
  onChoose(id: string): void;
  onMore(): void;
  onRefresh(): void;
}) {
  return (
    <div class="orvane-sites">
      <label class="website-field">
        <span>Website</span>
        <select
          aria-label="Orvane site"
          value={s.siteId}
          onChange={(event) => {
            const id = (event.target as HTMLSelectElement).value;
            if (id) onChoose(id);
          }}
        >
          <option value="">Choose a site</option>
          {s.sites.map((site) => (
            <option key={site.id} value={site.id}>
              {`${site.name} · ${site.url}`}
            </option>
          ))}
        </select>
      </label>
      <div class="orvane-row">
        {s.nextSites && (
          <button type="button" disabled={s.busy} onClick={onMore}>
            More sites
          </button>
        )}
        <button type="button" disabled={s.busy} onClick={onRefresh}>
          Refresh sites
        </button>
      </div>
      {s.sites.length === 0 && !s.busy && <p class="orvane-empty">No sites available in this workspace.</p>}
    </div>
  );
}

// The two tabs; Left, Right, Home and End move between them (roving tab index).
function Tabs({ tab, s, onChoose }: { tab: Tab; s: OrvaneWorkspaceState; onChoose(tab: Tab): void }) {
  const list = useRef<HTMLDivElement>(null);
  const move = (event: KeyboardEvent) => {
    const at = TABS.indexOf(tab);
    const next =
      event.key === 'ArrowRight'
        ? TABS[(at + 1) % TABS.length]
        : event.key === 'ArrowLeft'
          ? TABS[(at - 1 + TABS.length) % TABS.length]
          : event.key === 'Home'
            ? TABS[0]
            : event.key === 'End'
              ? TABS[TABS.length - 1]
              : undefined;
    if (!next) return;
    event.preventDefault();
    onChoose(next);
    list.current?.querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus();
  };
  return (
    <div class="website-tabs orvane-tabs" role="tablist" aria-label="Orvane site views" ref={list} onKeyDown={move}>
      {TABS.map((which) => (
        <button
          key={which}
          type="button"
          role="tab"
          id={`orvane-tab-button-${which}`}
          data-tab={which}
          aria-selected={tab === which}
          aria-controls={`orvane-tab-${which}`}
          tabIndex={tab === which ? 0 : -1}
          onClick={() => onChoose(which)}
        >
          {which === 'pages' ? 'Pages' : 'Cloud audit'}
          {which === 'pages' && s.pagesLoaded && <span class="website-count">{s.pages.length}</span>}
        </button>
      ))}
    </div>
  );
}

function PagesTab({
  controller,
  connection,
  onError,
}: {
  controller: WorkspaceController;
  connection: OrvaneWorkspaceStore;
  onError(text: string | null): void;
}) {
  const s = useStore(connection);
  const ws = useStore(controller.store);
  const { downloads } = useStore(controller.store.remote);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [started, setStarted] = useState(false);
  // A download started before the popover was last opened still runs in the store.
  const downloading = started || controller.store.remote.downloading;
  const [failure, setFailure] = useState<string | null>(null);
  const results = new Map<string, DownloadResult>(
    shownDownloads(downloads, connection).map((result) => [result.pageId, result]),
  );
  const shown = s.pages.filter((page) => pageMatches(page, search));
  const shownDownloadable = shown.filter(downloadable);
  const chosen = [...selected].filter((id) => s.pages.some((page) => page.id === id && downloadable(page)));
  const failed = [...results.values()].some((result) => result.status === 'failed');

  const download = async (ids: readonly string[]) => {
    setStarted(true);
    setFailure(null);
    onError(null);
    try {
      await controller.store.remote.downloadRemotePages(ids);
    } catch (error) {
      // Failures of single pages are marked on their rows; this one stopped the download.
      setFailure(errorMessage(error));
    } finally {
      setStarted(false);
    }
  };
  const toggle = (id: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(id);
    else next.delete(id);
    setSelected(next);
  };
  const openRemote = (page: OrvanePageSummary) => {
    onError(null);
    void controller.actions.openRemote(page.id, onError);
  };

  return (
    <section class="orvane-pages" aria-label="Pages on this website">
      <h3>Pages on this website</h3>
      <p>{pagesIntro()}</p>
      <input
        type="search"
        aria-label="Search Orvane pages"
        placeholder="Search pages"
        value={search}
        onInput={(event) => setSearch((event.target as HTMLInputElement).value)}
      />
      <div class="orvane-row">
        <button
          type="button"
          disabled={shownDownloadable.length === 0}
          onClick={() => setSelected(new Set([...selected, ...shownDownloadable.map((page) => page.id)]))}
        >
          Select available
        </button>
        <button
          type="button"
          disabled={!shown.some((page) => selected.has(page.id))}
          onClick={() => {
            const next = new Set(selected);
            for (const page of shown) next.delete(page.id);
            setSelected(next);
          }}
        >
          Clear shown selection
        </button>
        <button type="button" disabled={s.busy} onClick={() => void connection.loadPages(false)}>
          Refresh pages
        </button>
      </div>
      {s.pagesError && (
        <div class="orvane-error" role="alert">
          <strong>Pages could not be loaded</strong>
          <p>{platformText(s.pagesError)}</p>
          {s.pages.length > 0 && <p>The previously loaded pages are shown below.</p>}
          <button type="button" disabled={s.busy} onClick={() => void connection.loadPages(false)}>
            Retry loading pages
          </button>
        </div>
      )}
      {s.busy && <Progress label="Loading pages…" />}
      {!s.pagesLoaded ? (
        <div class="orvane-empty">
          <p>Load this website’s pages to choose what to download.</p>
          <button type="button" disabled={s.busy} onClick={() => void connection.loadPages(false)}>
            Load pages
          </button>
        </div>
      ) : s.pages.length === 0 ? (
        <p class="orvane-empty">No pages are available for this site yet. Refresh pages after adding them in Orvane.</p>
      ) : shown.length === 0 ? (
        <p class="orvane-empty">
          {`No pages match “${search}”. `}
          <button type="button" onClick={() => setSearch('')}>
            Clear search
          </button>
        </p>
      ) : (
        <ul class="orvane-page-list">
          {shown.map((page) => (
            <PageRow
              key={page.id}
              page={page}
              result={results.get(page.id)}
              checked={selected.has(page.id)}
              busy={downloading || ws.busy}
              onToggle={(on) => toggle(page.id, on)}
              onOpenLocal={(id) => void controller.actions.openPage(id)}
              onRetry={() => void download([page.id])}
              onOpenRemote={() => openRemote(page)}
            />
          ))}
        </ul>
      )}
      <footer class="orvane-footer">
        <span>{selectionText(chosen.length)}</span>
        {downloading && <Progress label="Downloading selected pages…" />}
        <button type="button" disabled={downloading || chosen.length === 0} onClick={() => void download(chosen)}>
          {downloadButtonText(chosen.length)}
        </button>
        {s.nextPages && (
          <button type="button" disabled={s.busy} onClick={() => void connection.loadPages(true)}>
            More pages
          </button>
        )}
        {(failed || failure) && (
          <p class="orvane-error" role="alert">
            {failure && !failed ? failure : DOWNLOAD_UNFINISHED}
          </p>
        )}
      </footer>
    </section>
  );
}

function PageRow({
  page,
  result,
  checked,
  busy,
  onToggle,
  onOpenLocal,
  onRetry,
  onOpenRemote,
}: {
  page: OrvanePageSummary;
  result: DownloadResult | undefined;
  checked: boolean;
  busy: boolean;
  onToggle(on: boolean): void;
  onOpenLocal(id: string): void;
  onRetry(): void;
  onOpenRemote(): void;
}) {
  const name = page.title || page.url;
  const state = downloadStateText(result);
  const action = pageAction(page, result);
  return (
    <li class="orvane-page" data-page-id={page.id}>
      <input
        type="checkbox"
        aria-label={`Select ${name}`}
        checked={checked}
        disabled={!downloadable(page)}
        onChange={(event) => onToggle((event.target as HTMLInputElement).checked)}
      />
      <div class="orvane-page-text">
        <strong>{name}</strong>
        <span class="orvane-url">{page.url}</span>
        {page.status !== 'ready' && page.can_import_url && <span class="orvane-note">Fetch from website</span>}
        {state && (
          <span class="orvane-download-state" data-download-state={result!.status}>
            {state}
          </span>
        )}
        {!downloadable(page) && <span class="orvane-note">{page.reason || NOT_DOWNLOADABLE}</span>}
      </div>
      {action && (
        <button
          type="button"
          disabled={busy}
          onClick={() =>
            action.kind === 'open-local' ? onOpenLocal(action.localId) : action.kind === 'retry' ? onRetry() : onOpenRemote()
          }
        >
          {action.label}
        </button>
      )}
    </li>
  );
}

function RemoteChoicePrompt({ controller, onError }: { controller: WorkspaceController; onError(text: string | null): void }) {
  return (
    <section class="orvane-choice" role="alertdialog" aria-label="Remote source changed">
      <p>{SOURCE_CHANGED}</p>
      <div class="orvane-row">
        <button type="button" onClick={() => void controller.actions.openExistingDraft(onError)}>
          Open existing draft
        </button>
        <button type="button" onClick={() => void controller.actions.newRemoteSnapshot(onError)}>
          Create new snapshot
        </button>
        <button type="button" onClick={() => controller.store.remote.cancelRemoteChoice()}>
          Cancel snapshot
        </button>
      </div>
    </section>
  );
}

function BrandContext({
  controller,
  connection,
  page,
  onError,
}: {
  controller: WorkspaceController;
  connection: OrvaneWorkspaceStore;
  page: WebsitePage;
  onError(text: string | null): void;
}) {
  const s = useStore(connection);
  // Only a load of the context holds its button, not the panel's other reads.
  const [loading, setLoading] = useState(false);
  const binding = page.remote!;
  const saved = page.brand_context ?? null;
  const savedIds = new Set(saved?.items.map((item) => item.id) ?? []);
  const ofBinding = (context: OrvaneBrandContext | null) =>
    context !== null && context.site_id === binding.site_id && context.organization_id === binding.organization_id;
  const canLoad =
    s.status.kind === 'connected' &&
    s.status.origin === binding.origin &&
    organizationOf(s.status) === binding.organization_id &&
    s.siteId === binding.site_id;
  const available = ofBinding(s.context) ? s.context : null;
  const choose = (context: OrvaneBrandContext, id: string, on: boolean) => {
    const ids = new Set(savedIds);
    if (on) ids.add(id);
    else ids.delete(id);
    onError(null);
    void controller.actions.selectBrandContext(context, [...ids], onError);
  };
  return (
    <section class="orvane-context" aria-label="Brand context">
      <h3>Brand context · {savedIds.size} selected for this page</h3>
      <p>Only selected references are saved with this page and included when you choose Run.</p>
      {canLoad && (
        <button
          type="button"
          disabled={loading}
          onClick={() => {
            setLoading(true);
            void connection.loadContext().finally(() => setLoading(false));
          }}
        >
          Load brand context
        </button>
      )}
      {available && (
        <div class="orvane-context-available">
          <p>
            Available revision: {available.revision} · Fetched {dateText(available.fetched_at)}
          </p>
          <Gaps gaps={available.gaps} />
          {available.items.length === 0 ? (
            <p class="orvane-empty">No brand references available.</p>
          ) : (
            <ul>
              {available.items.map((item) => (
                <li key={item.id}>
                  <label>
                    <input
                      type="checkbox"
                      aria-label={`Select brand reference ${item.label}`}
                      checked={savedIds.has(item.id)}
                      disabled={controller.store.state.busy}
                      onChange={(event) => choose(available, item.id, (event.target as HTMLInputElement).checked)}
                    />
                    <strong>{item.label}</strong> <span>{item.text}</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {saved ? (
        <div class="orvane-context-saved">
          <p>
            Saved selection: {saved.revision} · Fetched {dateText(saved.fetched_at)}. Freshness is checked only when you
            load context.
          </p>
          <ul>
            {saved.items.map((item) => (
              <li key={item.id}>{`${item.label} · ${item.text}`}</li>
            ))}
          </ul>
          <Gaps gaps={saved.gaps} />
        </div>
      ) : (
        <p class="orvane-empty">No brand context selected. Analysis will use the page alone.</p>
      )}
    </section>
  );
}

function Gaps({ gaps }: { gaps: readonly string[] }) {
  if (gaps.length === 0) return null;
  return (
    <ul class="orvane-gaps">
      {gaps.map((gap, i) => (
        <li key={i}>{gap}</li>
      ))}
    </ul>
  );
}
