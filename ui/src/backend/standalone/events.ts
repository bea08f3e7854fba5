// The handler sets that stand in for the native events.
import type { StreamEvent, Unlisten } from '../types';

export class Channel<T> {
  #handlers = new Set<(value: T) => void>();

  add(handler: (value: T) => void): Unlisten {
    // Wrapped so one function may subscribe twice and unsubscribe each time alone.
    const entry = (value: T) => handler(value);
    this.#handlers.add(entry);
    return () => {
      this.#handlers.delete(entry);
    };
  }

  // Tells every handler in subscription order; one that throws does not stop the others.
  emit(value: T): void {
    for (const handler of [...this.#handlers]) {
      if (!this.#handlers.has(handler)) continue;
      try {
        handler(value);
      } catch (error) {
        console.error(error);
      }
    }
  }

  get size(): number {
    return this.#handlers.size;
  }
}

export interface Events {
  vaultChanged: Channel<string>;
  vaultRemoved: Channel<string>;
  agentStream: Channel<StreamEvent>;
  beforeClose: Channel<void>;
}

export function createEvents(): Events {
  return {
    vaultChanged: new Channel(),
    vaultRemoved: new Channel(),
    agentStream: new Channel(),
    beforeClose: new Channel(),
  };
}
