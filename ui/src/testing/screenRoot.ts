// The element a test renders a screen into: a fresh one for each test of the suite that
// asks for it, unmounted (its effects cleaned up) and removed after the test.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach } from 'vitest';

export function screenRoot(): () => HTMLElement {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    root = document.body.appendChild(document.createElement('div'));
  });
  afterEach(() => {
    act(() => render(null, root!));
    root!.remove();
    root = null;
  });
  return () => root!;
}
