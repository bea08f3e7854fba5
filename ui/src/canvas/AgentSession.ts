// One frame's conversation with the agent: a request at a time, followed through the
// agent's stream. The frame has no approval step, so every proposal the agent makes
// against the frame document during the request is applied at once.
//
// Each request has a fresh session id; events of any other id, and events arriving after
// the request was stopped or the session reset, change nothing. Stream reactions that
// call the back end (applying proposals, finishing) run one after another on a queue.
import type { AgentBackend } from '../backend/areas/agents';
import type { ProposalBackend } from '../backend/areas/proposals';
import type { Conversation, DocDto, ModelChoice, StreamEvent } from '../backend/types';
import { randomUuid } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { isRecord, readCompanyContext, type CompanyContext } from './records';

export const STOPPED = 'Stopped at your request.';
export const baselineFailed = (reason: string) =>
  `Could not check this document's pending edits, so the prompt was not sent — try again. (${reason})`;

export interface SessionState {
  busy: boolean;
  error: string | null;
  companyContext: CompanyContext | null;
  // The stream events of the current request, in arrival order.
  transcript: readonly StreamEvent[];
  // Progress texts: context notes and tool names.
  activity: readonly string[];
}

// The tool the agent proposes document edits with.
export const PROPOSE_EDIT = 'propose_edit';

const IDLE: SessionState = { busy: false, error: null, companyContext: null, transcript: [], activity: [] };

export type AgentSessionBackend = ProposalBackend & Pick<AgentBackend, 'agentPrompt' | 'agentCancel' | 'onAgentStream'>;

export interface AgentSessionHooks {
  // The running request's agent finished a proposal call: a proposal of some document
  // may be waiting now, before the request ends.
  onProposal?(): void;
}

export interface AgentRequest {
  prompt: string;
  // The frame document: the request's edit target.
  docId: string;
  onApplied(doc: DocDto): void;
  choice: ModelChoice | null;
  referencePaths: readonly string[];
  conversation: Conversation;
  contextDocumentId: string;
}

export class AgentSession extends Store<SessionState> {
  readonly #backend: AgentSessionBackend;
  readonly #hooks: AgentSessionHooks;
  #sessionId: string | null = null;
  #docId: string | null = null;
  #onApplied: ((doc: DocDto) => void) | null = null;
  // The ids of the document's proposals that are not this request's, and of the ones
  // already applied; null until listed.
  #baseline: Set<number> | null = null;
  #generation = 0;
  #queue: Promise<void> = Promise.resolve();
  #unlisten: (() => void) | null = null;
  #waiter: ((transcript: readonly StreamEvent[]) => void) | null = null;

  constructor(backend: AgentSessionBackend, hooks: AgentSessionHooks = {}) {
    super(IDLE);
    this.#backend = backend;
    this.#hooks = hooks;
  }

  get busy(): boolean {
    return this.state.busy;
  }
  get error(): string | null {
    return this.state.error;
  }
  get companyContext(): CompanyContext | null {
    return this.state.companyContext;
  }
  get transcript(): readonly StreamEvent[] {
    return this.state.transcript;
  }
  get activity(): readonly string[] {
    return this.state.activity;
  }

  // Sends one request and waits until it ends: its transcript, or an empty list when it
  // was stopped or the session reset (or another request is still running).
  async send(request: AgentRequest): Promise<readonly StreamEvent[]> {
    if (this.state.busy) return [];
    const referencePaths = [...request.referencePaths];
    const conversation = { ...request.conversation };
    const sessionId = randomUuid();
    this.patch({ ...IDLE, busy: true });
    this.#sessionId = sessionId;
    this.#docId = request.docId;
    this.#onApplied = request.onApplied;
    this.#baseline = null;
    this.#generation++;
    this.#queue = Promise.resolve();
    this.#stopListening();
    const ended = new Promise<readonly StreamEvent[]>((resolve) => (this.#waiter = resolve));
    const current = () => this.#sessionId === sessionId;

    let unlisten: () => void;
    try {
      unlisten = await this.#backend.onAgentStream((event) => this.#onEvent(event));
    } catch (error) {
      if (current()) this.#end(errorMessage(error));
      return ended;
    }
    if (!current()) {
      unlisten();
      return [];
    }
    this.#unlisten = unlisten;

    try {
      const pending = await this.#backend.listProposals(request.docId);
      if (!current()) return ended;
      this.#baseline = new Set(pending.map((proposal) => proposal.id));
    } catch (error) {
      if (current()) this.#end(baselineFailed(errorMessage(error)));
      return ended;
    }

    try {
      await this.#backend.agentPrompt(
        sessionId,
        request.prompt,
        request.docId,
        request.choice,
        referencePaths,
        conversation,
        request.contextDocumentId,
      );
    } catch (error) {
      if (current()) this.#end(errorMessage(error));
    }
    return ended;
  }

  // Stops the running request: the agent is told, and the proposals it made during the
  // request are rejected.
  async cancel(): Promise<void> {
    const sessionId = this.#sessionId;
    if (!this.state.busy || sessionId === null) return;
    const docId = this.#docId;
    const baseline = this.#baseline;
    const generation = this.#generation;
    this.patch({ error: STOPPED });
    this.#sessionId = null;
    this.#docId = null;
    this.#stopListening();
    try {
      await this.#backend.agentCancel(sessionId);
    } catch {
      // The request ends here either way.
    }
    if (this.#generation !== generation) return;
    if (docId !== null && baseline !== null) {
      try {
        const pending = await this.#backend.listProposals(docId);
        for (const proposal of pending) {
          if (this.#generation !== generation) return;
          if (baseline.has(proposal.id)) continue;
          await this.#backend.rejectProposal(proposal.id).catch(() => undefined);
        }
      } catch {
        // Nothing more can be rejected.
      }
    }
    if (this.#generation !== generation) return;
    this.patch({ busy: false });
    this.#resume([]);
  }

  // Forgets everything (the canvas is let go); a waiting send resumes with nothing.
  reset(): void {
    this.#sessionId = null;
    this.#docId = null;
    this.#baseline = null;
    this.#onApplied = null;
    this.#generation++;
    this.#stopListening();
    this.patch(IDLE);
    this.#resume([]);
  }

  #onEvent(event: StreamEvent): void {
    const sessionId = this.#sessionId;
    if (sessionId === null || event.session_id !== sessionId) return;
    let { data } = event;
    if (event.kind === 'context_status') {
      try {
        const value: unknown = JSON.parse(data);
        const context = readCompanyContext(value);
        if (context) this.patch({ companyContext: context });
        if (isRecord(value) && typeof value.message === 'string') data = value.message;
      } catch {
        // A plain text note.
      }
    }
    if (event.kind === 'error' && data === this.state.error) return;
    const { transcript, activity } = this.state;
    this.patch({ transcript: [...transcript, { ...event, data }] });
    const note = (text: string) => {
      if (activity.at(-1) !== text) this.patch({ activity: [...activity, text] });
    };
    switch (event.kind) {
      case 'context_status':
        note(data);
        break;
      case 'tool_start':
      case 'tool_use':
        note(data);
        // A tool event's data is the tool's name: a finished proposal call leaves a
        // proposal to apply.
        if (event.kind === 'tool_use' && data === PROPOSE_EDIT) {
          this.#enqueue(() => this.#apply(sessionId));
          this.#hooks.onProposal?.();
        }
        break;
      case 'error':
        this.patch({ error: data });
        this.#enqueue(async () => this.#finish(sessionId));
        break;
      case 'done':
        this.#enqueue(() => this.#apply(sessionId));
        this.#enqueue(async () => this.#finish(sessionId));
        break;
    }
  }

  #enqueue(task: () => Promise<void>): void {
    this.#queue = this.#queue.then(task).catch(() => undefined);
  }

  // Applies the request's new proposals of the frame document, lowest id first.
  async #apply(sessionId: string): Promise<void> {
    const docId = this.#docId;
    const baseline = this.#baseline;
    if (this.#sessionId !== sessionId || docId === null || baseline === null) return;
    let pending;
    try {
      pending = await this.#backend.listProposals(docId);
    } catch (error) {
      this.#firstError(sessionId, error);
      return;
    }
    const fresh = pending.filter((proposal) => !baseline.has(proposal.id)).sort((a, b) => a.id - b.id);
    for (const proposal of fresh) {
      if (this.#sessionId !== sessionId) return;
      baseline.add(proposal.id);
      try {
        const doc = await this.#backend.applyProposal(proposal.id);
        if (this.#sessionId === sessionId) this.#onApplied?.(doc);
      } catch (error) {
        this.#firstError(sessionId, error);
      }
    }
  }

  #firstError(sessionId: string, error: unknown): void {
    if (this.#sessionId === sessionId && this.state.error === null) this.patch({ error: errorMessage(error) });
  }

  #finish(sessionId: string): void {
    if (this.#sessionId !== sessionId) return;
    this.patch({ busy: false });
    this.#stopListening();
    this.#resume(this.state.transcript);
  }

  // Ends a request that never reached the agent.
  #end(error: string): void {
    this.patch({ error, busy: false });
    this.#stopListening();
    this.#resume(this.state.transcript);
  }

  #resume(transcript: readonly StreamEvent[]): void {
    const waiter = this.#waiter;
    this.#waiter = null;
    waiter?.(transcript);
  }

  #stopListening(): void {
    const unlisten = this.#unlisten;
    this.#unlisten = null;
    unlisten?.();
  }
}
