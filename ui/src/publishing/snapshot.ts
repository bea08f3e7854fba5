// The snapshot `prepare` sends: the active document as saved, converted into the article.
import type { DocumentSession } from '../document';
import { convertArticle, type ArticleForm } from './article';
import type { DocumentSnapshot } from './state';
import { DOCUMENT_CHANGED } from './texts';

export const IN_CONFLICT = 'Resolve the document’s disk conflict before preparing it.';
export const NOT_SETTLED = 'The document changed or could not finish saving. Your edits remain local; try preparing again.';

export interface SnapshotSource {
  documentId: string;
  // The active document's session, none when no document is active.
  session(): Pick<DocumentSession, 'id' | 'buffer' | 'dirty' | 'conflict' | 'state' | 'saveSettled'> | null;
  flush(): void;
}

export function documentSnapshot(source: SnapshotSource): (form: ArticleForm) => Promise<DocumentSnapshot> {
  return async (form) => {
    const session = source.session();
    if (!session || session.id !== source.documentId) throw new Error(DOCUMENT_CHANGED);
    source.flush();
    if (session.conflict) throw new Error(IN_CONFLICT);
    const buffer = session.buffer;
    try {
      await session.saveSettled();
    } catch {
      throw new Error(NOT_SETTLED);
    }
    if (session.conflict || session.dirty || session.state.saveError !== null || session.buffer !== buffer || !session.state.savedHash) {
      throw new Error(NOT_SETTLED);
    }
    const converted = convertArticle(buffer, session.id, form);
    if (converted.losses.length > 0) throw new Error(converted.losses.join('\n'));
    return {
      document_id: session.id,
      document_hash: session.state.savedHash,
      article_content: converted.content,
      referenced_asset_paths: converted.referencedAssetPaths,
      conversions: converted.conversions,
    };
  };
}
