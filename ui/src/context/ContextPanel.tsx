// The document context panel: what the agent may use for one document. The reference
// files shared by every frame of the document, the connected organization's Brand Loom
// knowledge and its company article workflow. A modal panel: Tab stays inside, Escape
// or a click outside (the top bar's toggle counts as inside) closes it and gives focus
// back to the toggle. Every name and error is a text node.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { CanvasStore } from '../canvas/CanvasStore';
import { DOCUMENT_CONTEXT } from '../canvas/naming';
import { ReferenceTray } from '../canvas/ReferenceTray';
import { countOf } from '../lib/format';
import { useStore } from '../lib/useStore';
import type { FrameApi } from '../frame/api';
import { Icon } from '../lib/icons';
import { cycleTab, useLayer } from '../lib/layers';
import { Progress } from '../lib/Progress';
import { ConnectionCheck, contextView, type ConnectionState, type Organization } from './connection';
import type { ContextBackend, DocumentContextPart } from './part';
import { WorkflowStore } from './workflow';
import { platformText } from '../lib/platformWords';
import './context.css';

export const FILES_NOT_ADDED = 'Could not add these files. Try attaching them again.';
export const BRAND_LOOM_NOT_UPDATED = 'Could not update company context. Try again.';

const TOGGLE = '[data-toggle="context"]';

export interface ContextPanelProps {
  store: CanvasStore;
  workflow: WorkflowStore;
  connected: boolean;
  checking: boolean;
  organization: Organization | null;
  brandLoomEnabled: boolean;
  // A Brand Loom preference is saved for the document.
  saved: boolean;
  busy: boolean;
  error: string | null;
  // Saves the Brand Loom choice; false (or a rejection) when it failed.
  onChange?: (enabled: boolean) => Promise<boolean>;
  // Starts the Orvane sign-in.
  onConnect?: () => void;
  onClose: () => void;
}

export function ContextPanel(props: ContextPanelProps) {
  const { store, onClose } = props;
  const panel = useRef<HTMLElement>(null);
  const closer = useRef<HTMLButtonElement>(null);
  const [dropError, setDropError] = useState<string | null>(null);
  const toggle = () => panel.current?.ownerDocument.querySelector<HTMLElement>(TOGGLE) ?? null;
  const close = () => {
    const target = toggle();
    onClose();
    target?.focus();
  };
  useLayer(panel, { onDismiss: close, includes: () => [toggle()] });
  useLayoutEffect(() => closer.current?.focus(), []);

  // Files dropped anywhere outside the tray (which takes its own) go to the document
  // scope one after another.
  const drop = async (files: readonly File[]) => {
    setDropError(null);
    let failed = false;
    for (const file of files) {
      try {
        if ((await store.references.attach(DOCUMENT_CONTEXT, file)) === null) failed = true;
      } catch {
        failed = true;
      }
    }
    if (failed) setDropError(FILES_NOT_ADDED);
  };
  const carriesFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].includes('Files');

  return (
    <aside
      ref={panel}
      class="side-panel context-panel"
      role="dialog"
      aria-modal="true"
      aria-labelledby="context-title"
      tabIndex={-1}
      onKeyDown={(event) => cycleTab(event, panel.current!)}
      onDragOver={(event) => {
        if (!carriesFiles(event) || event.defaultPrevented) return;
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(event) => {
        if (event.defaultPrevented) return;
        event.preventDefault();
        void drop([...(event.dataTransfer?.files ?? [])]);
      }}
    >
      <div class="dialog-head">
        <div>
          <h2 id="context-title">Document context</h2>
          <p class="panel-text">Choose what the agent can use with this document.</p>
        </div>
        <button ref={closer} type="button" class="icon-button" aria-label="Close document context" onClick={close}>
          <Icon name="close" />
        </button>
      </div>
      <ReferenceFiles store={store} dropError={dropError} />
      <CompanyKnowledge {...props} />
      <WorkflowSection
        workflow={props.workflow}
        documentId={store.docId}
        organizationId={props.organization?.id ?? null}
        connected={props.connected}
        checking={props.checking}
      />
      <footer class="context-footer">
        <p class="context-note">Context changes apply to new requests.</p>
        <button type="button" class="text-button" onClick={close}>
          Done
        </button>
      </footer>
    </aside>
  );
}

function ReferenceFiles({ store, dropError }: { store: CanvasStore; dropError: string | null }) {
  useStore(store.references);
  const count = store.references.refsOf(DOCUMENT_CONTEXT).length;
  return (
    <section class="context-section" aria-labelledby="context-files">
      <div class="context-section-head">
        <h3 id="context-files">Reference files</h3>
        {count > 0 && <span class="context-count">{countOf(count, 'file', 'files')}</span>}
      </div>
      <p class="context-note">Shared across this document. Each frame can choose a smaller set.</p>
      <ReferenceTray store={store} context={DOCUMENT_CONTEXT} label="this document">
        <span class="context-invite">Add files or drop them here</span>
      </ReferenceTray>
      <p class="context-note">Up to 12 files, 10 MB each. Originals stay untouched.</p>
      {dropError && (
        <p class="context-error" role="alert">
          {dropError}
        </p>
      )}
    </section>
  );
}

function CompanyKnowledge({ connected, checking, organization, brandLoomEnabled, saved, busy, error, onChange, onConnect }: ContextPanelProps) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const shown = brandLoomEnabled && connected;
  const change = (enabled: boolean) => {
    if (busy || checking || !onChange || (enabled && !connected)) return;
    setSaveError(null);
    onChange(enabled).then(
      (saved) => saved || setSaveError(BRAND_LOOM_NOT_UPDATED),
      () => setSaveError(BRAND_LOOM_NOT_UPDATED),
    );
  };
  const name = organization?.name || "your company's";
  const help = checking
    ? 'Checking your Orvane organization before enabling company knowledge.'
    : connected
      ? `Let the agent search ${name} knowledge when answering a request.`
      : 'Connect to an Orvane organization to use its company knowledge.';
  return (
    <section class="context-section" aria-labelledby="context-company">
      <div class="context-section-head is-connection">
        <h3 id="context-company">Company knowledge</h3>
        <span class="context-status">{checking ? 'Checking connection…' : connected ? 'Connected' : 'Not connected'}</span>
        {!connected && !checking && onConnect && (
          <button type="button" class="text-button" onClick={onConnect}>
            Connect Orvane
          </button>
        )}
      </div>
      <label class="context-option">
        <input
          type="checkbox"
          checked={shown}
          disabled={!connected || checking || busy || !onChange}
          aria-describedby="context-brand-loom-help"
          onChange={(event) => {
            // The box shows the saved state until the save says otherwise.
            event.currentTarget.checked = shown;
            change(!shown);
          }}
        />
        <span>Company's Orvane Brand Loom</span>
        {!connected && <span class="context-badge">Unavailable</span>}
      </label>
      <p id="context-brand-loom-help" class="context-note">
        {help}
      </p>
      {busy && <Progress label="Saving company context…" />}
      {saved && !connected && !checking && (
        <p class="context-note">
          Remove unavailable company context to continue with local sources.{' '}
          <button type="button" class="text-button" disabled={busy || !onChange} onClick={() => change(false)}>
            Remove company context
          </button>
        </p>
      )}
      {checking && <Progress label="Checking Orvane connection…" />}
      {(error || saveError) && (
        <p class="context-error" role="alert">
          {platformText((error || saveError)!)}
        </p>
      )}
    </section>
  );
}

interface WorkflowSectionProps {
  workflow: WorkflowStore;
  documentId: string;
  organizationId: string | null;
  connected: boolean;
  checking: boolean;
}

function WorkflowSection({ workflow, documentId, organizationId, connected, checking }: WorkflowSectionProps) {
  const { busy, error, preference, sites, selected } = useStore(workflow);
  const ready = connected && !checking;
  useEffect(() => {
    void workflow.load({ documentId, organizationId, connected: ready });
  }, [workflow, documentId, organizationId, ready]);
  const active = workflow.active;
  return (
    <section class="context-section" aria-labelledby="context-workflow">
      <h3 id="context-workflow">Company workflow</h3>
      <label class="context-option">
        <input
          type="checkbox"
          checked={active}
          disabled={!connected || checking || busy || selected === null}
          aria-describedby="context-workflow-help"
          onChange={(event) => {
            event.currentTarget.checked = active;
            void workflow.save(active ? null : selected);
          }}
        />
        <span>Company article workflow</span>
      </label>
      <p id="context-workflow-help" class="context-note">
        Use company knowledge, the website’s article inventory and its saved audit to help prepare this article.
      </p>
      {connected ? (
        <label class="context-field">
          <span>Website for this document</span>
          <select
            disabled={busy || checking || sites.length === 0}
            value={selected ?? ''}
            onChange={(event) => workflow.select(event.currentTarget.value)}
          >
            {sites.length === 0 ? (
              <option value="">No connected websites available</option>
            ) : (
              sites.map((site) => (
                <option key={site.id} value={site.id}>
                  {site.name}
                </option>
              ))
            )}
          </select>
        </label>
      ) : (
        <p class="context-note">Connect Orvane to choose your company’s workflow.</p>
      )}
      {preference !== null && !active && !busy && !checking && (
        <button type="button" class="text-button" onClick={() => void workflow.save(null)}>
          Remove unavailable workflow
        </button>
      )}
      {busy && <Progress label="Checking company workflow…" />}
      {error && (
        <p class="context-error" role="alert">
          {platformText(error)}
        </p>
      )}
      <p class="context-note">
        Every request checks your organization’s provider permissions. The workflow can suggest edits; review and publishing
        are your actions.
      </p>
    </section>
  );
}

// The panel as the frame opens it: on the context store of what is on screen, with the
// connection checked again on every opening.
export function DocumentContextPanel({
  frame,
  backend,
  context,
}: {
  frame: FrameApi;
  backend: ContextBackend;
  context: DocumentContextPart;
}) {
  const store = context.store();
  const [connection] = useState(() => new ConnectionCheck(backend));
  const [workflow] = useState(() => new WorkflowStore(backend));
  const checked = useStore(connection);
  useEffect(
    () => () => {
      connection.dispose();
      workflow.dispose();
    },
    [connection, workflow],
  );
  useEffect(() => {
    if (!store) return;
    void store.load();
    void connection.check();
  }, [store, connection]);
  if (!store) return null;
  return <StorePanel frame={frame} store={store} check={connection} connection={checked} workflow={workflow} />;
}

function StorePanel({
  frame,
  store,
  check,
  connection,
  workflow,
}: {
  frame: FrameApi;
  store: CanvasStore;
  check: ConnectionCheck;
  connection: ConnectionState;
  workflow: WorkflowStore;
}) {
  const brand = useStore(store.brand);
  const view = contextView(brand, connection);
  return (
    <ContextPanel
      store={store}
      workflow={workflow}
      {...view}
      busy={brand.brandLoomBusy}
      onChange={(enabled) => store.brand.set(enabled)}
      onConnect={() => void check.connect()}
      onClose={() => frame.panels.close('context')}
    />
  );
}
