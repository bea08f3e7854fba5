// The back-end accessor: the one back end every screen uses, chosen once when the main
// script loads. Inside Quillo the shell has put its script interface into the page and
// the back end is the adapter over it. A page served from Quillo's own scheme without
// that interface cannot reach the documents: that is a fatal error, never the in-memory
// back end, where the user's writing would be lost on reload. Anywhere else (a plain
// browser, the browser tests) the stand-alone back end runs, and its control operations
// are reachable as `window.__QUILLO_STANDALONE__`.
import { createAdapter } from './adapter';
import { createStandalone, type StandaloneBackend } from './standalone/standalone';
import type { Backend, ScriptInterface } from './types';

declare global {
  interface Window {
    __QUILLO__?: ScriptInterface;
    __QUILLO_STANDALONE__?: StandaloneBackend;
  }
}

export const CONNECTION_FAILED = 'Quillo could not connect to its document service. Restart Quillo.';

export type BackendChoice =
  | { kind: 'native'; backend: Backend }
  | { kind: 'standalone'; backend: StandaloneBackend }
  | { kind: 'unavailable'; message: string };

// What the page's global scope offers: the shell's global object and the page's scheme.
export interface PageScope {
  __QUILLO__?: unknown;
  location?: { protocol: string };
}

export function chooseBackend(scope: PageScope): BackendChoice {
  const shell = scope.__QUILLO__;
  if (typeof shell === 'object' && shell !== null) {
    return { kind: 'native', backend: createAdapter(shell as ScriptInterface) };
  }
  if (scope.location?.protocol === 'quillo:') return { kind: 'unavailable', message: CONNECTION_FAILED };
  return { kind: 'standalone', backend: createStandalone() };
}

let chosen: BackendChoice | undefined;

// The choice made for this page; made on the first call and never changed.
export function backendChoice(): BackendChoice {
  if (!chosen) {
    chosen = chooseBackend(window);
    if (chosen.kind === 'standalone') window.__QUILLO_STANDALONE__ = chosen.backend;
  }
  return chosen;
}

// The back end; throws the connection failure when there is none (the application
// shows that as its fatal screen before any screen asks).
export function backend(): Backend {
  const choice = backendChoice();
  if (choice.kind === 'unavailable') throw new Error(choice.message);
  return choice.backend;
}
