// The status footer: the document's word count and reading time.
import { useStore } from '../lib/useStore';
import type { DocumentSession } from './DocumentSession';
import { footerText } from './wordCount';

export function StatusFooter({ session }: { session: DocumentSession }) {
  useStore(session);
  return <footer class="status-footer">{footerText(session.wordCount)}</footer>;
}
