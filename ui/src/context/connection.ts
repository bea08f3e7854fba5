// What the frame works out each time the document context opens: the Orvane connection
// (asked again on every opening), its organization, whether the document's saved Brand
// Loom preference is in force, and the one error the panel shows.
import type { OrvaneBackend } from '../backend/areas/orvane';
import type { BrandLoomPreference, OrvaneConnectionStatus } from '../backend/types';
import { Store } from '../lib/store';
import { readError } from '../orvane/orvane';

export type ConnectionBackend = Pick<OrvaneBackend, 'orvaneStatus' | 'orvaneConnect'>;

// How often the status is read again while a sign-in started here runs, and for how long.
const SIGN_IN_POLL_MS = 1000;
const SIGN_IN_WAIT_MS = 15 * 60 * 1000;

export const CONNECTION_NOT_CHECKED = 'Could not check the Orvane connection. Reopen context to try again.';
export const BRAND_LOOM_OF_OTHER_ORGANIZATION =
  'This document was linked to another organization. Select the checkbox to use your current organization.';

export interface ConnectionState {
  checking: boolean;
  status: OrvaneConnectionStatus | null;
  error: string | null;
}

export class ConnectionCheck extends Store<ConnectionState> {
  readonly #backend: ConnectionBackend;
  #generation = 0;

  constructor(backend: ConnectionBackend) {
    super({ checking: false, status: null, error: null });
    this.#backend = backend;
  }

  // Asks for the connection; an older check's answer is dropped.
  async check(): Promise<void> {
    const generation = ++this.#generation;
    this.setState({ checking: true, status: null, error: null });
    try {
      const status = await this.#backend.orvaneStatus();
      if (generation === this.#generation) this.setState({ checking: false, status, error: null });
    } catch {
      if (generation === this.#generation) this.setState({ checking: false, status: null, error: CONNECTION_NOT_CHECKED });
    }
  }

  // The Orvane sign-in, the same the Orvane panel runs: started here, finished in the
  // browser, its status read again until it settles; a newer check or sign-in takes over.
  async connect(): Promise<void> {
    const generation = ++this.#generation;
    this.setState({ checking: true, status: null, error: null });
    try {
      let status = await this.#backend.orvaneConnect();
      const deadline = Date.now() + SIGN_IN_WAIT_MS;
      while (status.kind === 'authorizing' && generation === this.#generation && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, SIGN_IN_POLL_MS));
        if (generation !== this.#generation) return;
        status = await this.#backend.orvaneStatus();
      }
      if (generation !== this.#generation) return;
      const error = status.kind === 'connected' ? null : (status.error ?? CONNECTION_NOT_CHECKED);
      this.setState({ checking: false, status, error });
    } catch (error) {
      if (generation === this.#generation) this.setState({ checking: false, status: null, error: readError(error) });
    }
  }

  dispose(): void {
    this.#generation++;
  }
}

export interface Organization {
  id: string;
  name: string;
}

// What the panel shows of the store's Brand Loom preference and the connection.
export interface ContextView {
  connected: boolean;
  checking: boolean;
  organization: Organization | null;
  brandLoomEnabled: boolean;
  // A Brand Loom preference is saved for the document (of any organization).
  saved: boolean;
  error: string | null;
}

export interface BrandLoomFacts {
  brandLoom: BrandLoomPreference | null;
  brandLoomError: string | null;
}

export function contextView(store: BrandLoomFacts, connection: ConnectionState): ContextView {
  const connected = connection.status?.kind === 'connected';
  const organization = connection.status?.connection?.organization ?? null;
  const { brandLoom } = store;
  const brandLoomEnabled = organization !== null && brandLoom !== null && brandLoom.organization_id === organization.id;
  const foreign = connected && brandLoom !== null && !brandLoomEnabled;
  return {
    connected,
    checking: connection.checking,
    organization,
    brandLoomEnabled,
    saved: brandLoom !== null,
    error: store.brandLoomError ?? connection.error ?? (foreign ? BRAND_LOOM_OF_OTHER_ORGANIZATION : null),
  };
}
