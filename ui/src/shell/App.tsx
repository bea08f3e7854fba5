// The application's top-level screen.
import { backendChoice, type BackendChoice } from '../backend/backend';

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
  return (
    <main class="shell">
      <h1 class="shell-title">Quillo</h1>
    </main>
  );
}
