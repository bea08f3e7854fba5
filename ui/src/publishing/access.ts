// Publishing access: the Orvane connection (signing in, giving delivery access, waiting
// for the authorization, cancelling it), then what the connected organization may do and
// the websites it has. Each action is a step of the publishing controller.
import type { OrvaneBackend, OrvaneConnectionStatus, OrvaneSite, OrvaneSiteList } from '../backend/areas/orvane';
import type { PublishingBackend } from '../backend/areas/publishing';
import type { PublishingState } from './state';
import type { StepRunner } from './steps';
import {
  CANCELLING_CONNECTION,
  CHECKING_ACCESS,
  CONNECTION_UNFINISHED,
  OPENING_CONNECTION,
  SITES_REPEATED,
  WAITING_PERMISSION,
} from './texts';

export type AccessBackend = Pick<PublishingBackend, 'publishingCapabilities' | 'publishingEnableDelivery'> &
  Pick<OrvaneBackend, 'orvaneStatus' | 'orvaneConnect' | 'orvaneCancel' | 'orvaneSites'>;

type AccessState = Pick<PublishingState, 'capabilities' | 'sites' | 'connectionStatus' | 'initialized' | 'busy'>;

// What the access asks of the controller.
export interface AccessHost {
  readonly backend: AccessBackend;
  readonly steps: StepRunner;
  state(): AccessState;
  patch(change: Partial<AccessState>): void;
  // Invalidates the running step, for a cancel to run at once.
  interrupt(): void;
  now(): number;
}

const CONNECTION_WAIT_MS = 15 * 60 * 1000;
const CONNECTION_POLL_MS = 750;
const MAX_SITES = 1000;

export class PublishingAccess {
  readonly #host: AccessHost;

  constructor(host: AccessHost) {
    this.#host = host;
  }

  load(): Promise<void> {
    return this.#host.steps.run(CHECKING_ACCESS, (g) => this.#loadAccess(g));
  }

  continueWithOrvane(): Promise<void> {
    const { steps, backend } = this.#host;
    return steps.run(OPENING_CONNECTION, async (g) => {
      const status = await steps.ask(g, backend.orvaneStatus());
      this.#host.patch({ connectionStatus: status });
      if (status.kind === 'disconnected' || status.kind === 'expired') {
        await this.#enableDelivery(g);
        return;
      }
      await this.#waitForConnection(g, status);
      await this.#loadAccess(g);
    });
  }

  connect(): Promise<void> {
    return this.#host.steps.run(WAITING_PERMISSION, (g) => this.#enableDelivery(g));
  }

  // The Orvane sign-in itself (as the Orvane panel runs it), then the access again.
  signIn(): Promise<void> {
    const { steps, backend } = this.#host;
    return steps.run(WAITING_PERMISSION, async (g) => {
      const status = await steps.ask(g, backend.orvaneConnect());
      await this.#waitForConnection(g, status);
      await this.#loadAccess(g);
    });
  }

  cancelConnection(): Promise<void> {
    const host = this.#host;
    const { steps, backend } = host;
    if (steps.disposed || host.state().connectionStatus?.kind !== 'authorizing') return Promise.resolve();
    host.interrupt();
    return steps.run(CANCELLING_CONNECTION, async (g) => {
      const status = await steps.ask(g, backend.orvaneCancel());
      host.patch({ connectionStatus: status });
    });
  }

  async #loadAccess(g: number): Promise<void> {
    const { steps, backend } = this.#host;
    const patch = (change: Partial<AccessState>) => this.#host.patch(change);
    patch({ busy: CHECKING_ACCESS });
    const capabilities = await steps.ask(g, backend.publishingCapabilities());
    patch({ capabilities });
    if (!capabilities.features.read.enabled) {
      patch({ initialized: true });
      return;
    }
    const sites: OrvaneSite[] = [];
    const seen = new Set<string>();
    let cursor: string | null = null;
    do {
      const page: OrvaneSiteList = await steps.ask(g, backend.orvaneSites(cursor));
      sites.push(...page.sites);
      cursor = page.next_cursor ?? null;
      if (cursor !== null) {
        if (seen.has(cursor)) throw new Error(SITES_REPEATED);
        seen.add(cursor);
      }
    } while (cursor !== null && sites.length < MAX_SITES);
    patch({ sites: sites.slice(0, MAX_SITES), initialized: true });
  }

  async #enableDelivery(g: number): Promise<void> {
    const { steps, backend } = this.#host;
    this.#host.patch({ busy: WAITING_PERMISSION });
    const status = await steps.ask(g, backend.publishingEnableDelivery());
    await this.#waitForConnection(g, status);
    await this.#loadAccess(g);
  }

  async #waitForConnection(g: number, first: OrvaneConnectionStatus): Promise<void> {
    const host = this.#host;
    const { steps, backend } = host;
    let status = first;
    host.patch({ connectionStatus: status });
    const deadline = host.now() + CONNECTION_WAIT_MS;
    while (status.kind === 'authorizing' && host.now() < deadline) {
      host.patch({
        busy:
          status.stage === 'workspace'
            ? 'Loading your Orvane workspace…'
            : status.stage === 'token_exchange'
              ? 'Completing the secure connection…'
              : WAITING_PERMISSION,
      });
      await steps.pause(g, CONNECTION_POLL_MS);
      status = await steps.ask(g, backend.orvaneStatus());
      host.patch({ connectionStatus: status });
    }
    if (status.kind !== 'connected') throw new Error(status.error || CONNECTION_UNFINISHED);
  }
}
