import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { pageHtml, storedPage as storedPageIn } from '../testing/websitePages';
import { readText, writeText } from '../editor/document';
import { normalizeDraft, normalizeDraftInSlices } from './draft';
import { WebsiteStore } from './store';

const VAULT = '~/Quillo';

let t: ScriptedBackend;
let vault: string | null;

const storedPage = (html: string) => storedPageIn(t, VAULT, html);

beforeEach(async () => {
  t = scriptedBackend();
  vault = VAULT;
  await t.backend.openVault(VAULT);
});

describe('PageDraft recovered text', () => {
  // The vault's recovered journal entries, as the vault store keeps them, each based on
  // the text `base` names.
  function recovery(entries: Record<string, string>, base: string | null = null) {
    const listeners = new Set<() => void>();
    return {
      entries,
      recoveredFor: (id: string) => (id in entries ? { buffer: entries[id]!, base } : undefined),
      dropRecovered: (id: string) => {
        delete entries[id];
        listeners.forEach((listener) => listener());
      },
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
  }

  it('offers only text the page does not hold, and restores it into the saved draft', async () => {
    const page = await storedPage(pageHtml('<h1>Fresh bread</h1>'));
    const typed = page.draft_html.replace('Fresh bread', 'Fresh rolls');
    for (const [name, journal, offered] of [
      ["the record's own text (a clean quit)", page.draft_html, null],
      ['text typed after the last save (a crash)', typed, typed],
    ] as const) {
      const entries = recovery({ [page.doc_id]: journal });
      const store = new WebsiteStore({ backend: t.backend, vaultPath: () => vault, recovery: entries });
      await store.open(page.id);
      expect(store.draft.recovered, name).toBe(offered);
      expect(page.doc_id in entries.entries, name).toBe(offered !== null);
      store.dispose();
    }

    const entries = recovery({ [page.doc_id]: typed }, (await t.standalone.readDoc(page.doc_id)).hash);
    const store = new WebsiteStore({ backend: t.backend, vaultPath: () => vault, recovery: entries });
    await store.open(page.id);
    store.draft.restoreRecovered();
    await store.save();
    expect(store.draft.recovered).toBeNull();
    expect(entries.entries).toEqual({});
    const stored = await t.standalone.websiteRead(page.id);
    expect(stored.draft_html).toContain('Fresh rolls');
    expect(stored.draft_revision).toBe(page.draft_revision + 1);
  });
});

describe('normalizeDraft', () => {
  const DOC = '.quillo/websites/page.html';
  const whole = (html: string) => {
    const { doc, meta } = readText(DOC, html);
    return writeText(DOC, doc, meta);
  };
  const element = (tag: string, id: string, text: string) => `<${tag} data-website-target="${id}">${text}</${tag}>`;
  // Texts the parser changes or the writer escapes: runs of spaces, spaces at the ends, a
  // line feed, a no-break space, the escaped characters, nothing at all.
  const TEXTS = ['Plain words', 'two  spaces', ' at the ends ', 'a line\nfeed', 'no\u00a0break', 'A &amp; B &lt;c&gt; &quot;d&quot;', ''];

  it('writes a draft as the text editor does, also when only some of its targets changed since', () => {
    const texts = TEXTS.map((text, n) => element(['p', 'h2', 'h3', 'h4', 'h1'][n % 5]!, `wt-${n}`, text));
    const draft = texts.join('\n');
    expect(normalizeDraft(DOC, draft)).toBe(whole(draft));
    // Each target in turn takes each text, as design edits do.
    for (let n = 0; n < texts.length; n++) {
      for (const text of TEXTS) {
        const edited = texts.map((kept, k) => (k === n ? element(kept.slice(1, kept.indexOf(' ')), `wt-${n}`, `${text} typed`) : kept)).join('\n');
        expect(normalizeDraft(DOC, edited)).toBe(whole(edited));
      }
    }
  });

  it.each([
    ['text beside the targets', `${element('p', 'wt-0', 'One')}\nloose text\n${element('p', 'wt-1', 'Two')}`],
    ['formatting inside a target', `${element('p', 'wt-0', 'One <em>two</em>')}\n${element('p', 'wt-1', 'Two')}`],
    ['a tag the text editor writes otherwise', `${element('h5', 'wt-0', 'One')}\n${element('li', 'wt-1', 'Two')}`],
    ['a carriage return', `${element('p', 'wt-0', 'One\rtwo')}`],
    ['a written draft', whole(`${element('p', 'wt-0', 'One')}\n${element('p', 'wt-1', 'Two')}`)],
  ])('writes any other draft whole: %s', (_case, draft) => {
    expect(normalizeDraft(DOC, draft)).toBe(whole(draft));
  });

  it('writes a long draft in slices as it writes it at once', async () => {
    const long = Array.from({ length: 150 }, (_, n) => element(['p', 'h2', 'h3', 'h4', 'h1'][n % 5]!, `wt-${n}`, `${TEXTS[n % TEXTS.length]} ${n}`));
    const cases = [
      long.join('\n'),
      `${long.join('\n')}\n`,
      // Texts the writer leaves out or writes otherwise, in a later slice.
      [...long, element('p', 'wt-x', ''), element('p', 'wt-y', '   ')].join('\n'),
      [...long, 'loose text'].join('\n'),
    ];
    for (const draft of cases) expect(await normalizeDraftInSlices(DOC, draft)).toBe(whole(draft));
  });
});
