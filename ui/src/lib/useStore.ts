// Follows a store from a Preact component: the component renders again whenever the
// store's state changes.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import type { Store } from './store';

export function useStore<S>(store: Store<S>): S {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const state = store.state;
  const rendered = useRef(state);
  rendered.current = state;
  useEffect(() => {
    const unsubscribe = store.subscribe(() => rerender(undefined));
    // A change between the render and this subscription is not missed.
    if (!Object.is(store.state, rendered.current)) rerender(undefined);
    return unsubscribe;
  }, [store]);
  return state;
}

// Follows what tells its listeners of changes without a state of its own (a part of the
// frame): the component renders again whenever it does.
export function useFollow(source: { subscribe?(listener: () => void): () => void } | undefined): void {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => source?.subscribe?.(() => rerender(undefined)), [source]);
}
