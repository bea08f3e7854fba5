// The company workflow of one document: the saved preference, the organization's
// websites to choose from and the chosen one. Every load carries a generation; a load
// overtaken by a newer one (another document, organization or connection) is dropped,
// and a save's reply counts only while its load is still the current one.
import type { CompanyBackend } from '../backend/areas/company';
import type { OrvaneBackend } from '../backend/areas/orvane';
import type { OrvaneSite, WorkflowPreference } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export type WorkflowBackend = Pick<CompanyBackend, 'companyWorkflowRead' | 'companyWorkflowSet'> & Pick<OrvaneBackend, 'orvaneSites'>;

export const MAX_SITES = 1000;
export const SITE_LIST_REPEATED = 'The website list could not finish loading. Reopen context to retry.';
export const WORKFLOW_OF_OTHER_ORGANIZATION =
  'This workflow belongs to another organization. Choose your current website to replace it, or remove the workflow.';
export const WORKFLOW_NOT_READ = 'Could not read the company workflow. Reopen context to retry.';
export const WORKFLOW_NOT_SAVED = 'Could not save the workflow. Try again.';

// What a load is for.
export interface WorkflowScope {
  documentId: string;
  organizationId: string | null;
  // Orvane is connected and not being checked.
  connected: boolean;
}

export interface WorkflowState {
  busy: boolean;
  error: string | null;
  preference: WorkflowPreference | null;
  sites: readonly OrvaneSite[];
  selected: string | null;
}

const START: WorkflowState = { busy: false, error: null, preference: null, sites: [], selected: null };

class Overtaken extends Error {}

const messageOr = (error: unknown, fallback: string) => errorMessage(error) || fallback;

export class WorkflowStore extends Store<WorkflowState> {
  readonly #backend: WorkflowBackend;
  #generation = 0;
  #scope: WorkflowScope | null = null;

  constructor(backend: WorkflowBackend) {
    super(START);
    this.#backend = backend;
  }

  // The workflow is in force: saved for the current organization while connected.
  get active(): boolean {
    const { preference } = this.state;
    const scope = this.#scope;
    return preference !== null && scope !== null && scope.connected && preference.organization_id === scope.organizationId;
  }

  // Starts a new load; older ones are dropped.
  async load(scope: WorkflowScope): Promise<void> {
    const generation = ++this.#generation;
    this.#scope = scope;
    const current = () => {
      if (generation !== this.#generation) throw new Overtaken();
    };
    this.setState({ ...START, busy: true });
    try {
      const preference = await this.#backend.companyWorkflowRead(scope.documentId);
      current();
      this.patch({ preference, selected: preference?.site_id ?? null });
      if (!scope.connected) {
        this.patch({ busy: false });
        return;
      }
      const sites = await this.#listSites(current);
      const selected = this.state.selected;
      const kept = sites.some((site) => site.id === selected) ? selected : (sites[0]?.id ?? null);
      const foreign = preference !== null && preference.organization_id !== scope.organizationId;
      this.patch({ busy: false, sites, selected: kept, error: foreign ? WORKFLOW_OF_OTHER_ORGANIZATION : null });
    } catch (error) {
      if (error instanceof Overtaken) return;
      this.patch({ busy: false, error: messageOr(error, WORKFLOW_NOT_READ) });
    }
  }

  // Every page of the websites, up to the cap; a cursor seen before ends the listing.
  async #listSites(current: () => void): Promise<OrvaneSite[]> {
    const sites: OrvaneSite[] = [];
    const seen = new Set<string>();
    let cursor: string | undefined;
    for (;;) {
      const page = await this.#backend.orvaneSites(cursor);
      current();
      sites.push(...page.sites.slice(0, MAX_SITES - sites.length));
      const next = page.next_cursor;
      if (next === undefined || next === null || next === '' || sites.length >= MAX_SITES) return sites;
      if (seen.has(next)) throw new Error(SITE_LIST_REPEATED);
      seen.add(next);
      cursor = next;
    }
  }

  // Chooses a website; while the workflow is in force the choice is saved at once.
  select(siteId: string): void {
    if (this.state.selected === siteId) return;
    const active = this.active;
    this.patch({ selected: siteId });
    if (active) void this.save(siteId);
  }

  // Saves the workflow with the website, or removes it with null.
  async save(siteId: string | null): Promise<void> {
    const scope = this.#scope;
    if (this.state.busy || scope === null) return;
    const generation = this.#generation;
    this.patch({ busy: true });
    try {
      const preference = await this.#backend.companyWorkflowSet(scope.documentId, siteId);
      if (generation !== this.#generation) return;
      this.patch({ busy: false, preference, error: null });
    } catch (error) {
      if (generation !== this.#generation) return;
      this.patch({ busy: false, error: messageOr(error, WORKFLOW_NOT_SAVED) });
    }
  }

  // Drops whatever is still running.
  dispose(): void {
    this.#generation++;
  }
}
