import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { CONNECTION_FAILED } from '../backend/backend';
import { App } from './App';

describe('App', () => {
  it('shows only the connection failure when there is no back end', () => {
    const root = document.createElement('div');
    render(<App choice={{ kind: 'unavailable', message: CONNECTION_FAILED }} />, root);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(
      'Quillo could not connect to its document service. Restart Quillo.',
    );
    render(null, root);
  });
});
