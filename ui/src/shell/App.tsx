// The application's top-level screen.
import { useEffect, useState } from 'preact/hooks';
import { backendChoice, type BackendChoice } from '../backend/backend';
import { EditorPreview } from './EditorPreview';

function useHash(): string {
  const [hash, setHash] = useState(location.hash);
  useEffect(() => {
    const changed = () => setHash(location.hash);
    window.addEventListener('hashchange', changed);
    return () => window.removeEventListener('hashchange', changed);
  }, []);
  return hash;
}

function previewId(hash: string): string | null {
  const match = /^#editor=(.+)$/.exec(hash);
  try {
    return match ? decodeURIComponent(match[1]!) : null;
  } catch {
    return null;
  }
}

export function App({ choice = backendChoice() }: { choice?: BackendChoice }) {
  const hash = useHash();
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
  const preview = previewId(hash);
  if (preview) {
    return (
      <main class="shell-editor-preview">
        <EditorPreview id={preview} />
      </main>
    );
  }
  return (
    <main class="shell">
      <h1 class="shell-title">Quillo</h1>
    </main>
  );
}
