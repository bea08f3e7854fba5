// A bare editor over one vault document, shown at "#editor=<document id>" until the
// application frame hosts the editor. Each push is written straight to the document.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../backend/backend';
import { Editor, type EditorSession } from '../editor';

class PreviewSession implements EditorSession {
  readonly #listeners = new Set<() => void>();

  constructor(
    readonly id: string,
    public buffer: string,
  ) {}

  edit(text: string): void {
    if (text === this.buffer) return;
    this.buffer = text;
    backend()
      .writeDoc(this.id, text)
      .catch(() => undefined);
    for (const listener of [...this.#listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.#listeners.add(entry);
    return () => this.#listeners.delete(entry);
  }
}

export function EditorPreview({ id }: { id: string }) {
  const [session, setSession] = useState<PreviewSession | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setSession(null);
    setError(null);
    backend()
      .readDoc(id)
      .then(
        (doc) => current && setSession(new PreviewSession(id, doc.raw)),
        (reason: unknown) => current && setError(`Could not open ${id}: ${String(reason)}`),
      );
    return () => {
      current = false;
    };
  }, [id]);

  if (error) return <p role="alert">{error}</p>;
  return session ? <Editor session={session} class="editor-preview" /> : null;
}
