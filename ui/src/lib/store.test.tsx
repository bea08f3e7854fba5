import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { Store } from './store';
import { useStore } from './useStore';

class Counter extends Store<{ n: number; label: string }> {
  constructor() {
    super({ n: 0, label: 'a' });
  }
  bump() {
    this.patch({ n: this.state.n + 1 });
  }
  label(text: string) {
    this.patch({ label: text });
  }
  replace(next: { n: number; label: string }) {
    this.setState(next);
  }
}

describe('Store', () => {
  it('tells subscribers the new and previous state until they unsubscribe', () => {
    const store = new Counter();
    const seen: [number, number][] = [];
    const off = store.subscribe((s, p) => seen.push([s.n, p.n]));
    store.bump();
    store.bump();
    off();
    off();
    store.bump();
    expect(seen).toEqual([
      [1, 0],
      [2, 1],
    ]);
    expect(store.state.n).toBe(3);
  });

  it('tells nobody when nothing changed', () => {
    const store = new Counter();
    const listener = vi.fn();
    store.subscribe(listener);
    store.label('a');
    store.replace(store.state);
    expect(listener).not.toHaveBeenCalled();
    store.label('b');
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('keeps two subscriptions of one function apart', () => {
    const store = new Counter();
    const listener = vi.fn();
    const first = store.subscribe(listener);
    store.subscribe(listener);
    first();
    store.bump();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('lets listeners unsubscribe others while being told, and survives a throwing one', () => {
    const store = new Counter();
    const later = vi.fn();
    let offLater = () => {};
    store.subscribe(() => offLater());
    store.subscribe(() => {
      throw new Error('listener failed');
    });
    const tail = vi.fn();
    offLater = store.subscribe(later);
    store.subscribe(tail);
    expect(() => store.bump()).toThrow('listener failed');
    expect(later).not.toHaveBeenCalled();
    expect(tail).toHaveBeenCalledTimes(1);
    expect(store.state.n).toBe(1);
  });
});

describe('useStore', () => {
  it('renders the current state and again after each change, and stops on unmount', () => {
    const store = new Counter();
    const renders: number[] = [];
    function View() {
      const { n } = useStore(store);
      renders.push(n);
      return <p>{n}</p>;
    }
    const root = document.createElement('div');
    act(() => render(<View />, root));
    expect(root.textContent).toBe('0');
    act(() => store.bump());
    expect(root.textContent).toBe('1');
    act(() => render(null, root));
    store.bump();
    expect(renders).toEqual([0, 1]);
  });
});
