// Pages the website stores' tests open: a captured page's HTML and input, and a page
// stored without going through a store (so without a design).
import type { WebsitePage } from '../backend/types';
import { randomUuid } from '../lib/crypto';
import { LOCAL_IMPORT_ORIGIN } from '../website/capture';
import { normalizeDraft } from '../website/draft';
import { newPageRecord } from '../website/model';
import type { ScriptedBackend } from './scriptedBackend';

export const pageHtml = (body: string) =>
  `<html><head><title>Shop</title></head><body><main>${body}</main></body></html>`;

export const pageInput = (html: string, name = 'shop.html') => ({ url: LOCAL_IMPORT_ORIGIN + name, html, fetched_at: 1 });

export async function storedPage(t: ScriptedBackend, vault: string, html: string): Promise<WebsitePage> {
  const page = await newPageRecord(pageInput(html), randomUuid());
  return t.standalone.websiteSave({ ...page, draft_html: normalizeDraft(page.doc_id, page.draft_html) }, null, vault);
}
