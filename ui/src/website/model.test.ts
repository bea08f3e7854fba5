import { describe, expect, it } from 'vitest';
import type { WebsitePage, WebsiteSuggestion } from '../backend/types';
import { inertBody } from '../editor/inertHtml';
import { normalizeDraft } from './draft';
import { sha256Hex } from '../lib/crypto';
import {
  acceptSuggestion,
  applyDraft,
  bumpRevision,
  CROSSES_BOUNDARIES,
  DRAFT_TOO_BIG,
  draftHtml,
  EditHistory,
  editTarget,
  INVALID_PAGE_ID,
  MAPPING_MISSING,
  MAPPING_UNKNOWN,
  NESTED_TARGETS,
  NEW_BLOCKS,
  newPageRecord,
  PAGE_WARNINGS,
  rebaseSuggestions,
  replaceTextKeepingFormatting,
  SINGLE_TEXT_BLOCK,
  SOURCE_TOO_BIG,
  SUGGESTION_STALE,
  SUGGESTION_TOO_BIG,
  TARGET_GONE,
  targetMap,
  targetsOf,
  UNDO_UNAVAILABLE,
  undoSuggestion,
  UNSUPPORTED_CONTENT,
  wordHunks,
} from './model';

const URL = 'https://example.com/guide';

function pageOf(body: string, id = 'page-1'): Promise<WebsitePage> {
  return newPageRecord({ url: URL, html: `<!doctype html><title>Guide</title><body>${body}</body>`, fetched_at: 1000 }, id);
}

const targetsIn = (body: string) => targetsOf(inertBody(body).body);
const textsOf = (page: WebsitePage) => Object.fromEntries(targetMap(page, page.draft_html));

// A paragraph element of the detached document holding the HTML.
function paragraph(html: string): Element {
  return inertBody(`<p>${html}</p>`).body.firstElementChild!;
}

function suggestion(change: Partial<WebsiteSuggestion>): WebsiteSuggestion {
  return {
    id: 's1',
    page_id: 'page-1',
    skill: 'content',
    target_id: 'wt-1',
    source_hash: '',
    base_revision: 0,
    old_text: 'Old text',
    new_text: 'New text',
    reason: 'Clearer',
    status: 'pending',
    ...change,
  };
}

describe('targets', () => {
  it.each([
    ['a list item holding a paragraph: the paragraph', '<ul><li><p>Para</p></li><li>Item <b>bold</b></li></ul>', [
      ['wt-0-0-0', 'p', 'Para'],
      ['wt-0-1', 'li', 'Item bold'],
    ]],
    ['implied elements counted in paths', '<table><tr><td><h2>Cell</h2></td></tr></table>', [['wt-0-0-0-0-0', 'h2', 'Cell']]],
    ['nothing inside excluded elements', '<form><p>F</p></form><object><p>O</p></object><template><p>T</p></template><p>Out</p>', [
      ['wt-3', 'p', 'Out'],
    ]],
    ['line breaks allowed, images and blanks not', '<p>a<br>b</p><p>c<img src="x.png"></p><p> </p><h6>Small</h6>', [
      ['wt-0', 'p', 'ab'],
      ['wt-3', 'h6', 'Small'],
    ]],
  ])('%s', (_name, body, expected) => {
    expect(targetsIn(body).map((t) => [t.id, t.tag, t.original_text])).toEqual(expected);
  });

  it('keep their path and inner HTML', () => {
    const [target] = targetsIn('<div>x</div><div><p>Read <a href="/g" class="k">the</a> guide</p></div>');
    expect(target).toEqual({
      id: 'wt-1-0',
      tag: 'p',
      source_path: [1, 0],
      original_text: 'Read the guide',
      original_html: 'Read <a href="/g" class="k">the</a> guide',
    });
  });

  it('are at most 500, each at most 20,000 characters, together at most 250,000', () => {
    expect(targetsIn('<p>x</p>'.repeat(501))).toHaveLength(500);
    const sizes = (lengths: number[]) =>
      targetsIn(lengths.map((n) => `<p>${'y'.repeat(n)}</p>`).join('')).map((t) => t.original_text.length);
    expect(sizes([20_001, 20_000])).toEqual([20_000]);
    // Twelve of 20,000 leave 10,000: the next long one is skipped, a short one still fits.
    expect(sizes([...Array(13).fill(20_000), 10_001, 10_000, 1])).toEqual([...Array(12).fill(20_000), 10_000]);
  });
});

describe('a new page record', () => {
  it('holds the source, its hash and a draft of the target texts', async () => {
    const html = '<!doctype html><title>Guide</title><body><h5>Top & "tips"</h5><li>One</li></body>';
    const page = await newPageRecord({ url: URL, html, fetched_at: 1234 }, 'page-1');
    expect(page).toMatchObject({
      schema_version: 1,
      id: 'page-1',
      url: URL,
      title: 'Guide',
      doc_id: '.quillo/websites/page-1.html',
      original_html: html,
      source_hash: await sha256Hex(html),
      draft_revision: 0,
      suggestions: [],
      frames: {},
      warnings: PAGE_WARNINGS,
      created_at: 1234,
      updated_at: 1234,
    });
    expect(page.draft_html).toBe(
      '<h4 data-website-target="wt-0">Top &amp; &quot;tips&quot;</h4>\n<p data-website-target="wt-1">One</p>',
    );
    expect((await newPageRecord({ url: URL, html: '<p>x</p>', fetched_at: 0 }, 'p')).title).toBe(URL);
  });

  it('is refused for a bad id or a source over 10 MiB', async () => {
    await expect(pageOf('<p>x</p>', 'page/1')).rejects.toThrow(INVALID_PAGE_ID);
    await expect(pageOf('<p>x</p>', 'p'.repeat(81))).rejects.toThrow(INVALID_PAGE_ID);
    const limit = 10 * 1024 * 1024;
    const html = (bytes: number) => ({ url: URL, html: 'x'.repeat(bytes), fetched_at: 0 });
    await expect(newPageRecord(html(limit + 1), 'p')).rejects.toThrow(SOURCE_TOO_BIG);
    await expect(newPageRecord(html(limit), 'p')).resolves.toMatchObject({ targets: [] });
  }, 60_000); // parses a 10 MiB page in jsdom: seconds on a loaded machine
});

describe('keeping formatting', () => {
  function replaced(html: string, text: string): { html: string; changed: number } {
    const element = paragraph(html);
    const nodes: [Node, string | null][] = [];
    const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) nodes.push([walker.currentNode, walker.currentNode.nodeValue]);
    replaceTextKeepingFormatting(element, text);
    return { html: element.innerHTML, changed: nodes.filter(([node, was]) => node.nodeValue !== was).length };
  }

  it.each([
    ['Read <strong>the</strong> guide', 'Read a guide', 'Read <strong>a</strong> guide', 1],
    ['Read the <strong>guide</strong> now', 'Read a manual later', 'Read a <strong>manual</strong> later', 3],
    ['Read <em>the</em> guide', 'Read <em>the</em> guide!'.replace(/<\/?em>/g, ''), 'Read <em>the</em> guide!', 1],
    ['Read <em>the</em>', 'Read the end', 'Read <em>the end</em>', 1],
    ['', 'Fresh', 'Fresh', 0],
  ])('%j as %j gives %j', (html, text, result, changed) => {
    expect(replaced(html, text)).toEqual({ html: result, changed });
  });

  it.each([
    // One word change across the link.
    ['Click <a href="/x">here</a> now', 'Click there'],
    // Two word changes, the second across the emphasis: nothing is changed at all.
    ['One <b>two</b> three', 'Uno dos-tres'],
  ])('refuses %j as %j and leaves it untouched', (html, text) => {
    const element = paragraph(html);
    expect(() => replaceTextKeepingFormatting(element, text)).toThrow(CROSSES_BOUNDARIES);
    expect(element.innerHTML).toBe(html);
  });

  it('diffs words, and gives up above 500,000 cells', () => {
    expect(wordHunks('Read the guide now', 'Read a manual later')).toEqual([
      { from: 5, to: 8, text: 'a' },
      { from: 9, to: 14, text: 'manual' },
      { from: 15, to: 18, text: 'later' },
    ]);
    const words = (n: number) => Array(n).fill('w').join(' ');
    // 999 tokens each side: 1,000 × 1,000 cells.
    expect(wordHunks(words(500), `${words(499)} v`)).toEqual([]);
    expect(wordHunks(words(300), `${words(299)} v`)).toEqual([{ from: 598, to: 599, text: 'v' }]);
  });
});

describe('the target map', () => {
  const body = '<h1>Title</h1><p>Body <a href="/x">link</a></p>';
  const h1 = (text = 'Title') => `<h1 data-website-target="wt-0">${text}</h1>`;
  const p = (text = 'Body link') => `<p data-website-target="wt-1">${text}</p>`;

  it('reads the text of every target', async () => {
    const page = await pageOf(body);
    expect(textsOf(page)).toEqual({ 'wt-0': 'Title', 'wt-1': 'Body link' });
    const edited = `<!doctype html><html><body>\n${h1('New <em>title</em>')}\n\n${p('Body <strong>link</strong>')}\n</body></html>`;
    expect(Object.fromEntries(targetMap(page, edited))).toEqual({ 'wt-0': 'New title', 'wt-1': 'Body link' });
  });

  it('reads its own drafts without parsing them, with the same result', async () => {
    const page = await pageOf('<h1>A &amp; &lt;b&gt; "c"\nd</h1><p>x&nbsp;y</p>');
    const texts = { 'wt-0': 'A & <b> "c"\nd', 'wt-1': 'x\u00a0y' };
    expect(textsOf(page)).toEqual(texts);
    expect(Object.fromEntries(targetMap(page, `<body>${page.draft_html}</body>`))).toEqual(texts);
    // Carriage returns are read as the parser reads them.
    const draft = page.draft_html.replace('\n', '\r\n');
    expect(targetMap(page, draft).get('wt-0')).toBe('A & <b> "c"\nd');
  });

  it('reads the drafts the text editor writes without parsing them, with the same result', async () => {
    const page = await pageOf('<h1>A &amp; &lt;b&gt; "c"\nd</h1><p>x&nbsp;y  z &amp;amp;</p><h3> </h3><p>Last</p>');
    const written = normalizeDraft(page.doc_id, page.draft_html);
    expect(written).toContain('&nbsp;');
    // Past the writer's end, the draft is parsed.
    const parsed = Object.fromEntries(targetMap(page, `${written} `));
    expect(Object.fromEntries(targetMap(page, written))).toEqual(parsed);
    expect(parsed).toEqual({ 'wt-0': 'A & <b> "c" d', 'wt-1': 'x\u00a0y z &amp;', 'wt-3': 'Last' });
    // A written draft that breaks the mapping is refused as a parsed one is.
    expect(() => targetMap(page, written.replace('"wt-3"', '"wt-9"'))).toThrow(MAPPING_UNKNOWN);
    expect(() => targetMap(page, written.replace('<p data-website-target="wt-3">Last</p>', ''))).toThrow(MAPPING_MISSING);
    expect(() => targetMap(page, written.replace('"wt-3"', '"wt-1"'))).toThrow(MAPPING_UNKNOWN);
  });

  it.each([
    ['an unknown id', `<h1 data-website-target="wt-9">T</h1>${p()}`, MAPPING_UNKNOWN],
    ['a duplicate id', `${h1()}${h1()}${p()}`, MAPPING_UNKNOWN],
    ['nesting', `<p data-website-target="wt-0">T<span data-website-target="wt-1">B</span></p>`, NESTED_TARGETS],
    ['an image inside a target', `${h1('T<img src="a.png">')}${p()}`, UNSUPPORTED_CONTENT],
    ['a line break inside a target', `${h1()}${p('a<br>b')}`, UNSUPPORTED_CONTENT],
    ['a list item as a target', `${h1()}<ul><li data-website-target="wt-1">B</li></ul>`, UNSUPPORTED_CONTENT],
    ['a missing target', h1(), MAPPING_MISSING],
    ['an extra paragraph', `${h1()}${p()}<p>New</p>`, NEW_BLOCKS],
    ['an extra image', `${h1()}${p()}<img src="a.png">`, NEW_BLOCKS],
    ['a draft over 2,000,000 characters', `${h1()}${p()}${' '.repeat(2_000_000)}`, DRAFT_TOO_BIG],
  ])('refuses %s', async (_name, draft, text) => {
    const page = await pageOf(body);
    expect(() => targetMap(page, draft)).toThrow(text);
    expect(() => applyDraft(page, draft)).toThrow(text);
  });
});

describe('applying drafts', () => {
  it('returns the same page when no text changed', async () => {
    const page = await pageOf('<h1>Title</h1><p>Body</p>');
    expect(applyDraft(page, page.draft_html)).toBe(page);
    expect(applyDraft(page, `<h1 data-website-target="wt-0">Title</h1><p data-website-target="wt-1">Body</p>`)).toBe(page);
  });

  it('takes changed text at the next revision, unless it breaks the formatting', async () => {
    const page = await pageOf('<h1>Title</h1><p>Click <a href="/x">here</a> now</p>');
    const next = editTarget(page, 'wt-0', 'A <title>', 5000);
    expect(next).toMatchObject({ draft_revision: 1, updated_at: 5000 });
    expect(next.draft_html).toBe(
      '<h1 data-website-target="wt-0">A &lt;title&gt;</h1>\n<p data-website-target="wt-1">Click here now</p>',
    );
    expect(() => editTarget(next, 'wt-1', 'Click there')).toThrow(CROSSES_BOUNDARIES);
    expect(editTarget(next, 'wt-1', 'Click here today').draft_revision).toBe(2);
    expect(bumpRevision(next, 6000)).toMatchObject({ draft_revision: 2, updated_at: 6000, draft_html: next.draft_html });
  });

  it.each([
    ['a line break', 'wt-0', 'a\nb', SINGLE_TEXT_BLOCK],
    ['more than 20,000 characters', 'wt-0', 'x'.repeat(20_001), SINGLE_TEXT_BLOCK],
    ['an unknown target', 'wt-7', 'x', TARGET_GONE],
  ])('refuses an edit with %s', async (_name, id, text, error) => {
    const page = await pageOf('<h1>Title</h1>');
    expect(() => editTarget(page, id, text)).toThrow(error);
  });
});

describe('suggestions', () => {
  // The page is at revision 3; the next is 4. The suggestion changes "A" to "B".
  it.each([
    ['pending', 3, true, 'A', 'A', 'pending', 4],
    ['pending', 2, true, 'A', 'A', 'stale', 2],
    ['pending', 3, true, 'A', 'C', 'stale', 3],
    ['pending', 3, false, 'A', 'A', 'stale', 3],
    ['accepted', 3, true, 'B', 'B', 'accepted', 4],
    ['accepted', 2, true, 'B', 'B', 'accepted', 2],
    ['accepted', 3, true, 'B', 'A', 'pending', 4],
    ['accepted', 2, true, 'B', 'A', 'stale', 2],
    ['accepted', 3, true, 'C', 'B', 'stale', 3],
    ['accepted', 3, false, 'B', 'B', 'stale', 3],
    ['rejected', 3, true, 'A', 'B', 'rejected', 3],
    ['stale', 3, true, 'A', 'A', 'stale', 3],
  ])('%s at %i (same page: %s), %j then %j: %s at %i', (status, base, same, before, after, result, revision) => {
    const page = { id: 'page-1', source_hash: 'h', draft_revision: 3 } as WebsitePage;
    page.suggestions = [
      suggestion({ status, base_revision: base, source_hash: same ? 'h' : 'other', old_text: 'A', new_text: 'B' }),
    ];
    const map = (text: string) => new Map([['wt-1', text]]);
    const [rebased] = rebaseSuggestions(page, map(before), map(after), 4);
    expect([rebased!.status, rebased!.base_revision]).toEqual([result, revision]);
  });

  it('are accepted and undone, text and queue back as they were', async () => {
    const base = await pageOf('<h1>Title</h1><p>Old <em>text</em></p>');
    const page = { ...base, suggestions: [suggestion({ source_hash: base.source_hash })] };
    const accepted = acceptSuggestion(page, page.suggestions[0]!);
    expect(textsOf(accepted)).toEqual({ 'wt-0': 'Title', 'wt-1': 'New text' });
    expect(accepted.suggestions).toEqual([{ ...page.suggestions[0], status: 'accepted', base_revision: 1 }]);
    expect(() => acceptSuggestion(accepted, accepted.suggestions[0]!)).toThrow(SUGGESTION_STALE);

    const undone = undoSuggestion(accepted, accepted.suggestions[0]!);
    expect(textsOf(undone)).toEqual(textsOf(page));
    expect(undone.suggestions).toEqual([{ ...page.suggestions[0], base_revision: 2 }]);
    expect(() => undoSuggestion(undone, accepted.suggestions[0]!)).toThrow(UNDO_UNAVAILABLE);

    // Editing back by hand does the same.
    const again = acceptSuggestion(undone, undone.suggestions[0]!);
    const edited = editTarget(again, 'wt-1', 'Old text');
    expect(edited.suggestions[0]).toMatchObject({ status: 'pending', base_revision: 4 });
    // After another change of the target the undo is gone.
    const changed = editTarget(acceptSuggestion(edited, edited.suggestions[0]!), 'wt-1', 'New texts');
    expect(() => undoSuggestion(changed, changed.suggestions[0]!)).toThrow(UNDO_UNAVAILABLE);
  });

  it('are refused when stale, of another page or too long', async () => {
    const page = await pageOf('<p>Old text</p>');
    const of = (change: Partial<WebsiteSuggestion>) => suggestion({ source_hash: page.source_hash, target_id: 'wt-0', ...change });
    expect(() => acceptSuggestion(page, of({ base_revision: 1 }))).toThrow(SUGGESTION_STALE);
    expect(() => acceptSuggestion(page, of({ source_hash: 'x' }))).toThrow(SUGGESTION_STALE);
    expect(() => acceptSuggestion(page, of({ old_text: 'Other' }))).toThrow(SUGGESTION_STALE);
    expect(() => acceptSuggestion(page, of({ new_text: 'x'.repeat(20_001) }))).toThrow(SUGGESTION_TOO_BIG);
    // A suggestion not yet in the list is appended.
    expect(acceptSuggestion(page, of({})).suggestions).toMatchObject([{ id: 's1', status: 'accepted' }]);
  });
});

describe('the edit history', () => {
  const edit = (page: WebsitePage, text: string) => editTarget(page, 'wt-0', text, page.updated_at + 1);

  it('keeps the last 30 changes and undoes them newest first', async () => {
    const history = new EditHistory();
    let page = await pageOf('<p>v0</p>');
    for (let i = 1; i <= 31; i++) {
      const next = edit(page, `v${i}`);
      history.record(page, next);
      page = next;
    }
    expect(history.size).toBe(30);
    for (let i = 30; i >= 1; i--) {
      const ticket = history.prepare(page)!;
      expect(ticket.structural).toBe(false);
      page = ticket.next;
      expect(history.complete(ticket, page)).toBe(true);
      expect(textsOf(page)).toEqual({ 'wt-0': `v${i}` });
    }
    expect(history.prepare(page)).toBeNull();
  });

  it('records nothing for no change, and starts over for another page or a gap', async () => {
    const history = new EditHistory();
    const page = await pageOf('<p>a</p>');
    history.record(page, bumpRevision(page));
    expect(history.size).toBe(0);
    const b = edit(page, 'b');
    history.record(page, b);
    history.record(edit(b, 'c'), edit(b, 'd'));
    expect(history.size).toBe(1);
    const other = await newPageRecord({ url: URL, html: '<p>a </p>', fetched_at: 0 }, 'page-1');
    history.record(page, { ...b, source_hash: other.source_hash });
    expect(history.size).toBe(0);
    // A page that is not where the last change left it has no undo.
    history.record(page, b);
    expect(history.prepare(edit(b, 'x'))).toBeNull();
    expect(history.size).toBe(0);
  });

  it('holds at most 32 MiB', async () => {
    const history = new EditHistory();
    const page = { ...(await pageOf('<p>a</p>')), draft_source_html: 'x'.repeat(3_000_000) };
    const b = edit(page, 'b');
    history.record(page, b);
    history.record(b, edit(b, 'c'));
    expect(history.size).toBe(1);
    expect(textsOf(history.prepare(edit(b, 'c'))!.next)).toEqual({ 'wt-0': 'b' });
  });

  it('undoes a structural change with its suggestions marked stale', async () => {
    const history = new EditHistory();
    const page = await pageOf('<h1>Title</h1><p>Old text</p>');
    const sections = targetsIn('<section><p>New</p></section>');
    const structural: WebsitePage = {
      ...page,
      draft_source_html: '<body><section><p>New</p></section></body>',
      targets: sections,
      draft_html: draftHtml(sections, new Map()),
      draft_revision: 1,
      suggestions: [
        suggestion({ id: 'kept', target_id: 'wt-1', source_hash: page.source_hash, base_revision: 1 }),
        suggestion({ id: 'gone', target_id: 'wt-0-0', source_hash: page.source_hash, base_revision: 1 }),
      ],
      section_undo: { before_source_html: page.original_html, applied_revision: 1 },
    };
    history.record(page, structural);
    const ticket = history.prepare(structural, 9000)!;
    expect(ticket.structural).toBe(true);
    const { next } = ticket;
    expect(next).not.toHaveProperty('draft_source_html');
    expect(next).not.toHaveProperty('section_undo');
    expect(next).toMatchObject({ targets: page.targets, draft_html: page.draft_html, draft_revision: 2, updated_at: 9000 });
    expect(next.suggestions).toEqual([{ ...structural.suggestions[0], status: 'stale' }]);

    // Another change before the undo is saved: the ticket no longer matches.
    expect(history.matchesNext(ticket, next)).toBe(true);
    const later = edit(next, 'Later');
    expect(history.matchesNext(ticket, later)).toBe(false);
    expect(history.complete(ticket, later)).toBe(false);
    expect(history.complete(ticket, next)).toBe(true);
    expect(history.size).toBe(0);
  });
});
