// The application's top-level screen: the frame on the chosen back end, or the fatal
// screen when the page runs inside Quillo without its document service.
import { useState } from 'preact/hooks';
import { backendChoice, type BackendChoice } from '../backend/backend';
import { appFeatures } from './features';
import { Frame } from './Frame';
import { FrameStore } from './FrameStore';

function FrameOn({ choice }: { choice: Exclude<BackendChoice, { kind: 'unavailable' }> }) {
  const [frame] = useState(() => {
    const shell = choice.kind === 'native' ? window.__QUILLO__ : undefined;
    return new FrameStore({
      backend: choice.backend,
      insideShell: choice.kind === 'native',
      homeDir: shell ? () => shell.homeDir() : undefined,
      features: appFeatures(choice.backend, shell),
    });
  });
  return <Frame frame={frame} />;
}

export function App({ choice = backendChoice() }: { choice?: BackendChoice }) {
  if (choice.kind === 'unavailable') {
    return (
      <main class="shell shell-fatal">
        <h1 class="shell-title">Quillo</h1>
        <p class="shell-fatal-message" role="alert">
          {choice.message}
        </p>
      </main>
    );
  }
  return <FrameOn choice={choice} />;
}
