// The base of every front-end store: a plain class holding one immutable state value
// and telling its subscribers after each change. No framework is imported here; screens
// follow a store through useStore.

export type Listener<S> = (state: S, previous: S) => void;

export class Store<S> {
  #state: S;
  #listeners = new Set<Listener<S>>();

  constructor(initial: S) {
    this.#state = initial;
  }

  get state(): S {
    return this.#state;
  }

  // Calls the listener after every change until the returned function is called.
  subscribe(listener: Listener<S>): () => void {
    // Wrapped so the same function may subscribe twice and unsubscribe each time alone.
    const entry: Listener<S> = (state, previous) => listener(state, previous);
    this.#listeners.add(entry);
    return () => {
      this.#listeners.delete(entry);
    };
  }

  // Replaces the state; nothing is told when the new value is the same object.
  protected setState(next: S): void {
    const previous = this.#state;
    if (Object.is(next, previous)) return;
    this.#state = next;
    // A snapshot, so listeners may subscribe or unsubscribe while being told.
    let failure: { error: unknown } | undefined;
    for (const listener of [...this.#listeners]) {
      if (!this.#listeners.has(listener)) continue;
      try {
        listener(next, previous);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (failure) throw failure.error;
  }

  // Merges a partial change into an object state; a change that alters no member
  // tells nobody.
  protected patch(change: Partial<S>): void {
    const current = this.#state;
    const keys = Object.keys(change) as (keyof S)[];
    if (keys.every((key) => Object.is(current[key], change[key]))) return;
    this.setState({ ...current, ...change });
  }
}
