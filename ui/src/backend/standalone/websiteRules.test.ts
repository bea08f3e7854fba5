// The refusal table shared with the native website store's tests, run against the
// in-memory store: each row changes the table's page and saves or reads it, and must be
// refused with the row's text, changing nothing.
import { describe, expect, it } from 'vitest';
import type { WebsitePage } from '../types';
import tableText from './websiteRules.json?raw';
import { createStandalone } from './standalone';
import { WEBSITE_TEXTS } from './websiteRules';

type Text = keyof typeof WEBSITE_TEXTS;
interface SaveRow {
  case: string;
  stored?: boolean;
  expectedRevision?: number;
  draftOnDisk?: string;
  set?: Record<string, unknown>;
  patch?: Record<string, Record<string, Record<string, unknown>>>;
  error: Text;
}
const TABLE = JSON.parse(tableText) as {
  page: WebsitePage;
  saveRefusals: SaveRow[];
  readRefusals: { case: string; id: string; error: Text }[];
};

// A table value: {"$text": s, "times": n} is s repeated, {"$list": v, "times": n} a
// list of n v's; anything else stands for itself.
function expand(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(expand);
  if (value === null || typeof value !== 'object') return value;
  const v = value as Record<string, unknown>;
  if ('$text' in v) return (v.$text as string).repeat(v.times as number);
  if ('$list' in v) return Array.from({ length: v.times as number }, () => v.$list);
  return Object.fromEntries(Object.entries(v).map(([key, item]) => [key, expand(item)]));
}

function changed(row: SaveRow): WebsitePage {
  const page = structuredClone(TABLE.page) as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(row.set ?? {})) page[key] = expand(value);
  for (const [list, items] of Object.entries(row.patch ?? {})) {
    for (const [index, fields] of Object.entries(items)) {
      Object.assign((page[list] as Record<string, unknown>[])[Number(index)]!, expand(fields));
    }
  }
  return page as unknown as WebsitePage;
}

describe('the in-memory website store', () => {
  const base = TABLE.page;

  it('accepts the table page, new and saved again unchanged', async () => {
    const b = createStandalone();
    const first = await b.websiteSave(base, null);
    expect((await b.websiteSave(first, base.draft_revision)).draft_revision).toBe(base.draft_revision);
  });

  it.each(TABLE.saveRefusals.map((row) => [row.case, row] as const))(
    'refuses a save with %s and changes nothing',
    async (_case, row) => {
      const b = createStandalone();
      const stored = row.stored ? await b.websiteSave(base, null) : undefined;
      if (row.draftOnDisk !== undefined) await b.writeDoc(base.doc_id, row.draftOnDisk);
      await expect(b.websiteSave(changed(row), row.expectedRevision ?? null)).rejects.toBe(WEBSITE_TEXTS[row.error]);
      if (stored) {
        expect((await b.readDoc(base.doc_id)).raw).toBe(row.draftOnDisk ?? stored.draft_html);
        if (row.draftOnDisk === undefined) expect(await b.websiteRead(base.id)).toEqual(stored);
      } else {
        expect(await b.websiteList()).toEqual([]);
      }
    },
  );

  it.each(TABLE.readRefusals.map((row) => [row.case, row] as const))('refuses a read of %s', async (_case, row) => {
    const b = createStandalone();
    await b.websiteSave(base, null);
    await expect(b.websiteRead(row.id)).rejects.toBe(WEBSITE_TEXTS[row.error]);
  });

  it('keeps the draft as saved when an outside edit of its document cannot be taken over', async () => {
    const b = createStandalone();
    const stored = await b.websiteSave({ ...base, draft_revision: 9007199254740991, section_frames: [], suggestions: [] }, null);
    await b.writeDoc(base.doc_id, '<h1>Outside</h1>');
    await expect(b.websiteRead(base.id)).rejects.toBe(WEBSITE_TEXTS.invalidRevision);
    await expect(b.websiteList()).rejects.toBe(WEBSITE_TEXTS.invalidRevision);
    await b.writeDoc(base.doc_id, stored.draft_html);
    expect(await b.websiteRead(base.id)).toEqual(stored);
  });
});
