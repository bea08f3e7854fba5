// The article detail form: what it is filled from, and whether it holds edits the draft
// does not have yet.
import type { ArticleTarget } from '../backend/types';
import type { ArticleContent, ArticleForm } from './article';
import type { DraftRevision } from './records';

// Which form the panel shows: the target and the draft revision it belongs to.
export function formIdentityOf(target: ArticleTarget | null, draft: DraftRevision | null): string {
  return target ? `${target.publish_target_id}:${draft?.revision_id ?? ''}` : '';
}

const sameSet = (a: readonly string[], b: readonly string[]) => {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((id) => right.has(id));
};

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
const str = (value: unknown): string => (typeof value === 'string' ? value : '');

// The form differs from the draft's content (categories and tags as sets).
export function metadataDiffers(form: ArticleForm, content: ArticleContent | null | undefined): boolean {
  if (!content) return false;
  return (
    form.title !== str(content.title) ||
    form.excerpt !== str(content.excerpt) ||
    form.slug !== str(content.slug) ||
    form.author_id !== str(content.author_id) ||
    form.template_id !== str(content.template_id) ||
    !sameSet(form.category_ids, list(content.category_ids)) ||
    !sameSet(form.tag_ids, list(content.tag_ids))
  );
}

// The form as the draft holds it, else from the document's title and the target's first
// author and template.
export function filledForm(content: ArticleContent | null | undefined, documentTitle: string, target: ArticleTarget | null): ArticleForm {
  return {
    title: str(content?.title) || documentTitle,
    slug: str(content?.slug),
    excerpt: str(content?.excerpt),
    author_id: str(content?.author_id) || target?.authors[0]?.id || '',
    template_id: str(content?.template_id) || target?.templates[0]?.id || '',
    category_ids: list(content?.category_ids),
    tag_ids: list(content?.tag_ids),
  };
}
