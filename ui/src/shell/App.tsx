// The application's top-level screen.
export function App() {
  return (
    <main class="shell">
      <h1 class="shell-title">Quillo</h1>
    </main>
  );
}
