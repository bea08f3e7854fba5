// The scripted agent: a prompt plays the script once, after the current script task,
// unless a later prompt or a cancel came first.
import type { Backend } from '../types';
import type { Events } from './events';
import type { ScriptedEvent } from './providers';
import { later } from './rules';
import type { OfflineVault, ProposalRequest } from './vault';

export interface AgentScript {
  // Proposed edits, kept by the rules of the proposal store.
  proposals?: ProposalRequest[];
  // Stream events, each sent with the request's session id.
  events?: ScriptedEvent[];
}

export class OfflineAgent {
  readonly #vault: OfflineVault;
  readonly #events: Events;
  #script: Required<AgentScript> = { proposals: [], events: [] };
  #requests = 0;
  #waiting: number | null = null;
  #cancels = 0;

  constructor(vault: OfflineVault, events: Events) {
    this.#vault = vault;
    this.#events = events;
  }

  // What every later prompt plays, until scripted again.
  scriptAgent(script: AgentScript): void {
    this.#script = structuredClone({ proposals: script.proposals ?? [], events: script.events ?? [] });
  }

  get cancels(): number {
    return this.#cancels;
  }

  readonly operations: Pick<Backend, 'agentPrompt' | 'agentCancel'> = {
    agentPrompt: async (sessionId) => {
      const request = ++this.#requests;
      this.#waiting = request;
      const { proposals, events } = this.#script;
      later(() => {
        if (this.#waiting !== request) return;
        this.#waiting = null;
        for (const proposal of proposals) this.#vault.propose(proposal);
        for (const { kind, data } of events) {
          this.#events.agentStream.emit({ session_id: sessionId, kind, data: data ?? '' });
        }
      });
      return null;
    },
    agentCancel: async () => {
      this.#cancels++;
      this.#waiting = null;
      return null;
    },
  };
}
