import { describe, expect, it } from 'vitest';
import type { WebsitePage } from '../backend/types';
import { editTarget, newPageRecord, targetMap } from './model';
import {
  alreadyApplied,
  bindSectionFrame,
  CHANGED_SINCE_SENT,
  EXACTLY_ONE_ROOT,
  IMAGE_NOT_GENERATED,
  MAPPING_CHANGED,
  NEEDS_ONE_BLOCK,
  NOT_CHANGED_YET,
  replaceSection,
  RETURN_ONE_SECTION,
  RETURN_READY,
  returnHint,
  SECTION_EXCLUDED,
  SECTION_UNAVAILABLE,
  sectionFrameOf,
  sectionOfFrameText,
  sectionPath,
  seedText,
  selectSection,
  stillCurrent,
  TOO_MANY_FRAMES,
  undoReplacement,
  UNDO_NO_LONGER,
  validateSection,
} from './sections';

const IMAGE = '.quillo/assets/generated-0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b.png';
const BODY =
  '<main><div class="plans"><h2>Pricing</h2><p>Simple plans.</p><section id="team"><p>Our team</p></section></div></main>' +
  '<script>var s = "<div>";</script><footer><p>Footer</p></footer>';

function pageOf(body = BODY): Promise<WebsitePage> {
  return newPageRecord({ url: 'https://example.com/', html: `<!doctype html><title>T</title><body>${body}</body>`, fetched_at: 1 }, 'p1');
}

// The page with a frame bound to the section, and the frame.
async function sentPage(id = 'ws-0-0') {
  const page = await pageOf();
  const section = selectSection(page, id);
  const bound = bindSectionFrame(page, 'frame-1', section, 5);
  return { page: bound, frame: sectionFrameOf(bound, 'frame-1')!, section };
}

const frameText = (html: string, after = '') => `# Frame 1\n\nSome words.\n\n\`\`\`html\n${html}\n\`\`\`\n${after}`;

describe('section ids', () => {
  it.each([
    ['ws-0-2-1', [0, 2, 1]],
    ['ws-99999', [99999]],
    [`ws-${Array(256).fill(0).join('-')}`, Array(256).fill(0)],
    [`ws-${Array(257).fill(0).join('-')}`, null],
    ['ws-100000', null],
    ['ws-01', null],
    ['ws-', null],
    ['ws-1--2', null],
    ['wt-1', null],
    ['ws-1.5', null],
  ])('%s', (id, path) => {
    expect(sectionPath(id)).toEqual(path);
  });
});

describe('selecting a section', () => {
  it('gives the path id, the label with its heading and the parent', async () => {
    const page = await pageOf();
    const outer = selectSection(page, 'ws-0-0');
    expect(outer).toMatchObject({ id: 'ws-0-0', path: [0, 0], label: 'div · Pricing', parent_id: null });
    expect(outer.html).toMatch(/^<div class="plans"><h2>Pricing<\/h2>/);
    expect(selectSection(page, 'ws-0-0-2')).toMatchObject({ label: 'section #team', parent_id: 'ws-0-0' });
  });

  it('holds the current text of the page', async () => {
    const page = editTarget(await pageOf(), 'wt-0-0-0', 'Prices');
    expect(selectSection(page, 'ws-0-0').label).toBe('div · Prices');
  });

  it.each(['ws-0', 'ws-1', 'ws-0-0-1', 'ws-9', 'nonsense'])('refuses %s', async (id) => {
    await expect(pageOf().then((page) => selectSection(page, id))).rejects.toThrow(SECTION_UNAVAILABLE);
  });

  it('refuses a page whose targets no longer map', async () => {
    const page = await pageOf();
    const broken = { ...page, draft_source_html: page.original_html.replace('Simple plans.', 'Other') };
    expect(() => selectSection(broken, 'ws-0-0')).toThrow(MAPPING_CHANGED);
  });
});

describe('seed text and frame texts', () => {
  it('fences the cleaned section longer than any backtick run inside', () => {
    const html = '<div onclick="x()" data-quillo-id="1"><p>Use ```code``` here</p><script>bad()</script></div>';
    const seed = seedText({ html, label: 'div' });
    expect(seed).toBe(
      'Website section: div\n\nEdit only the HTML section below. Keep exactly one div or section root in one HTML code block. ' +
        'Preserve existing classes, links and image URLs unless asked to change them. New images must come from the image ' +
        'generation tool as local .quillo/assets paths. No scripts, style elements, embedded pages or new remote assets. ' +
        'Write your revised HTML to this frame; the user reviews its visual preview before returning it to the page.' +
        '\n\n````html\n<div><p>Use ```code``` here</p></div>\n````',
    );
    expect(sectionOfFrameText(seed)).toBe('<div><p>Use ```code``` here</p></div>');
  });

  it.each([
    ['a bare section', '  <Section><p>x</p></Section>', '<section><p>x</p></section>'],
    ['a tilde fence', '~~~html\n<div>a</div>\n~~~', '<div>a</div>'],
    ['an image line after the block', frameText('<div><p>Team</p></div>', `\n![Team](${IMAGE})\n`),
      `<div><p>Team</p><img src="${IMAGE}" alt="Team" style="display:block;max-width:100%;height:auto"></div>`],
    ['an image already there', frameText(`<div><img src="${IMAGE}"></div>`, `![Team](${IMAGE})`), `<div><img src="${IMAGE}"></div>`],
  ])('reads %s', (_name, text, html) => {
    expect(sectionOfFrameText(text)).toBe(html);
  });

  it.each([
    ['two html blocks', frameText('<div>a</div>') + frameText('<div>b</div>'), NEEDS_ONE_BLOCK],
    ['prose only', '# Frame 1\n\nNo HTML here.', NEEDS_ONE_BLOCK],
    ['an unclosed block', '```html\n<div>a</div>', NEEDS_ONE_BLOCK],
    ['a web image', frameText('<div>a</div>', '![Team](https://example.com/team.png)'), IMAGE_NOT_GENERATED],
  ])('refuses %s', (_name, text, message) => {
    expect(() => sectionOfFrameText(text)).toThrow(message);
  });
});

describe('cleaning and validating returned HTML', () => {
  it('removes handlers, markers, script addresses and embedded documents', () => {
    const html =
      '<div onclick="x()" data-quillo-a="1" data-website-section="ws-0" data-keep="y" contenteditable>' +
      '<a href=" javascript:alert(1)" title="t">a</a><a href="/ok">b</a><img src="VBScript:x" srcdoc="s" alt="i">' +
      '<form action="/x"><button formaction="/y" autofocus>go</button></form></div>';
    expect(validateSection(html)).toBe(
      '<div data-keep="y"><a title="t">a</a><a href="/ok">b</a><img alt="i"><form><button>go</button></form></div>',
    );
  });

  it.each([
    ['blank', '  \n', RETURN_ONE_SECTION],
    ['too large', `<div>${'x'.repeat(200_001)}</div>`, RETURN_ONE_SECTION],
    ['two roots', '<div>a</div><div>b</div>', EXACTLY_ONE_ROOT],
    ['text beside the root', '<div>a</div> and more', EXACTLY_ONE_ROOT],
    ['a paragraph root', '<p>a</p>', EXACTLY_ONE_ROOT],
    ['a script inside', '<div><script>x()</script></div>', SECTION_EXCLUDED],
    ['a style inside', '<section><style>p{}</style></section>', SECTION_EXCLUDED],
    ['an embedded page', '<div><iframe src="/x"></iframe></div>', SECTION_EXCLUDED],
  ])('refuses %s', (_name, html, message) => {
    expect(() => validateSection(html)).toThrow(message);
  });
});

describe('sending, replacing and undoing', () => {
  it('binds the frame one revision on and keeps at most 50', async () => {
    const { page, frame, section } = await sentPage();
    expect(page.draft_revision).toBe(1);
    expect(frame).toMatchObject({ page_id: 'p1', base_revision: 1, source_path: [0, 0], source_html: section.html, label: 'div · Pricing' });
    expect(stillCurrent(page, frame)).toBe(true);
    const full = { ...page, section_frames: Array.from({ length: 50 }, (_, n) => ({ ...frame, frame_id: `frame-${n}` })) };
    expect(() => bindSectionFrame(full, 'frame-51', section)).toThrow(TOO_MANY_FRAMES);
  });

  it('replaces the section, keeps the page text, and undoes to the structure before', async () => {
    const { page, frame } = await sentPage();
    const html = '<div class="plans"><h2>Pricing</h2><p>New plans.</p><img src="x.png" alt="x"></div>';
    const next = replaceSection(page, frame, sectionOfFrameText(frameText(html)), 9);
    expect(next.draft_revision).toBe(2);
    expect(next.updated_at).toBe(9);
    expect(next.draft_source_html).toContain(html);
    expect(next.draft_source_html).toMatch(/^<!doctype html>\n<html>/);
    expect(next.draft_source_html).not.toContain('data-website');
    expect([...targetMap(next, next.draft_html).values()]).toEqual(['Pricing', 'New plans.', 'Footer']);
    expect(next.section_undo).toEqual({ before_source_html: expect.stringContaining('Simple plans.'), applied_revision: 2 });
    expect(alreadyApplied(next, frame, html)).toBe(true);
    expect(stillCurrent(next, frame)).toBe(false);

    const undone = undoReplacement(next, 10);
    expect(undone).not.toHaveProperty('section_undo');
    expect(undone.draft_revision).toBe(3);
    expect([...targetMap(undone, undone.draft_html).values()]).toEqual(['Pricing', 'Simple plans.', 'Our team', 'Footer']);
    expect(() => undoReplacement(undone)).toThrow(UNDO_NO_LONGER);
    expect(() => undoReplacement({ ...next, draft_revision: 3 })).toThrow(UNDO_NO_LONGER);
  });

  it('refuses a page changed since sending, and the untouched seed', async () => {
    const { page, frame, section } = await sentPage();
    const edited = editTarget(page, 'wt-0-0-1', 'Cheaper plans.');
    expect(() => replaceSection(edited, frame, '<div class="plans"><p>x</p></div>')).toThrow(CHANGED_SINCE_SENT);
    const seed = seedText(section);
    expect(() => replaceSection(page, frame, sectionOfFrameText(seed))).toThrow(NOT_CHANGED_YET);
  });

  it('keeps suggestions of targets that still exist, as stale', async () => {
    const { page, frame } = await sentPage();
    const base = { id: 's', page_id: 'p1', skill: 'content', source_hash: page.source_hash, base_revision: 1, old_text: 'a', new_text: 'b', reason: '', status: 'pending' };
    const withSuggestions = { ...page, suggestions: [{ ...base, id: 'kept', target_id: 'wt-2-0' }, { ...base, id: 'gone', target_id: 'wt-0-0-2-0' }] };
    const next = replaceSection(withSuggestions, frame, '<div><h2>Only</h2></div>');
    expect(next.suggestions.map((s) => [s.id, s.status])).toEqual([['kept', 'stale']]);
  });
});

describe('the return hint', () => {
  it('names the first reason that applies', async () => {
    const { page, frame, section } = await sentPage();
    const changed = frameText('<div class="plans"><p>New</p></div>');
    const applied = replaceSection(page, frame, sectionOfFrameText(changed));
    const cases: [Parameters<typeof returnHint>[0], string][] = [
      [{ frame: null, page, idle: true, text: changed }, 'Select a section frame to return it to the page'],
      [{ frame, page, idle: false, text: changed }, 'Finish the current work and return to the draft before replacing a section'],
      [{ frame, page: applied, idle: true, text: changed }, 'Applied to the page. Select the section again to make further changes'],
      [{ frame, page: editTarget(page, 'wt-2-0', 'Foot'), idle: true, text: changed }, 'The page changed. Select its section again and send it to a new frame'],
      [{ frame, page, idle: true, text: undefined }, 'The selected frame is loading'],
      [{ frame, page, idle: true, text: `# Frame 1\n\n${seedText(section)}\n` }, 'Ask the agent to change this section before returning it'],
      [{ frame, page, idle: true, text: frameText('<p>no</p>') }, 'This frame needs a valid div or section before it can replace the original'],
      [{ frame, page, idle: true, text: changed }, RETURN_READY],
    ];
    for (const [input, text] of cases) {
      expect(returnHint(input)).toEqual({ text, enabled: text === RETURN_READY });
    }
  });
});
