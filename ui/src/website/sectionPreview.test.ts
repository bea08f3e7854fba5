import { describe, expect, it } from 'vitest';
import type { WebsitePage } from '../backend/types';
import { newPageRecord } from './model';
import measuringScript from './sectionMeasure.ts?iife';
import {
  acceptMessage,
  buildSectionPreview,
  EARLIER_IMPORT,
  LOCATION_CHANGED,
  LOCATION_INVALID,
  PreviewCache,
  previewKey,
  previewScale,
  shareWheel,
  TOKEN_INVALID,
  type SectionPreviewInput,
} from './sectionPreview';
import { bindSectionFrame, sectionFrameOf, selectSection } from './sections';

const ID = { token: 'abc123', page: 'p1', revision: 1 };
const IMAGE = '.quillo/assets/generated-0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b.png';
const noAssets = async (): Promise<Uint8Array> => {
  throw new Error('no asset');
};

async function sentInput(text: string, change: Partial<SectionPreviewInput> = {}): Promise<SectionPreviewInput> {
  const page: WebsitePage = await newPageRecord(
    {
      url: 'https://example.com/',
      html: '<!doctype html><title>T</title><body><header><p>Top</p></header><main><div class="plans"><h2>Pricing</h2></div></main><script>evil()</script></body>',
      fetched_at: 1,
    },
    'p1',
  );
  const bound = bindSectionFrame(page, 'frame-1', selectSection(page, 'ws-1-0'));
  return { page: bound, frame: sectionFrameOf(bound, 'frame-1')!, text, choice: 'updated', prefersDark: false, ...change };
}

const fenced = (html: string, after = '') => `# Frame 1\n\n\`\`\`html\n${html}\n\`\`\`\n${after}`;

describe('building a section preview', () => {
  it('replaces and marks the section, drops page scripts and adds the measuring script last', async () => {
    const input = await sentInput(fenced('<div class="plans"><h2>New prices</h2></div>'));
    const built = await buildSectionPreview(input, ID, measuringScript, noAssets);
    expect(built).toMatchObject({ note: null, stale: false, applied: false });
    expect(built.html).toContain('<div class="plans" data-quillo-section-preview="abc123" data-website-section="ws-1-0"><h2>New prices</h2></div>');
    expect(built.html).not.toContain('evil()');
    expect(built.html).toContain("script-src 'nonce-abc123'");
    expect(built.html).toMatch(
      /<script type="application\/json">\{"token":"abc123","page":"p1","revision":1\}<\/script><script nonce="abc123">[^]+<\/script><\/body>/,
    );
    expect(measuringScript).not.toMatch(/<\/script/i);
  });

  it('shows the original, with the reason, when the frame has no valid section', async () => {
    const input = await sentInput(fenced('<p>Only a paragraph</p>'));
    const built = await buildSectionPreview(input, ID, '', noAssets);
    expect(built.note).toBe('Showing original. Return exactly one div or section, including its opening and closing tags.');
    expect(built.html).toContain('<h2>Pricing</h2>');
    const missing = await buildSectionPreview(await sentInput(fenced('<div>x</div>', `![a](${IMAGE})`)), ID, '', noAssets);
    expect(missing.note).toMatch(/^Showing original\. /);
  });

  it('still renders after the page moved on, saying so', async () => {
    const input = await sentInput(fenced('<div>x</div>'));
    const page = { ...input.page, draft_revision: input.page.draft_revision + 1 };
    const built = await buildSectionPreview({ ...input, page }, { ...ID, revision: page.draft_revision }, '', noAssets);
    expect(built.stale).toBe(true);
  });

  it.each([
    ['an earlier import', (input: SectionPreviewInput) => ({ ...input.frame, source_hash: 'other' }), EARLIER_IMPORT],
    ['an invalid path', (input: SectionPreviewInput) => ({ ...input.frame, source_path: [-1] }), LOCATION_INVALID],
    ['another element there', (input: SectionPreviewInput) => ({ ...input.frame, source_html: '<div class="other"></div>' }), LOCATION_CHANGED],
  ])('refuses %s', async (_name, frameOf, message) => {
    const input = await sentInput(fenced('<div>x</div>'));
    await expect(buildSectionPreview({ ...input, frame: frameOf(input) }, ID, '', noAssets)).rejects.toThrow(message);
  });

  it('refuses a token that is not 1 to 128 letters and digits', async () => {
    const input = await sentInput(fenced('<div>x</div>'));
    for (const token of ['', 'a-b', 'x'.repeat(129), '"><script>']) {
      await expect(buildSectionPreview(input, { ...ID, token }, '', noAssets)).rejects.toThrow(TOKEN_INVALID);
    }
  });
});

describe('the preview cache', () => {
  const entry = (html: string) => ({ html });

  it('evicts the oldest by count, moves a hit to the end and gives it the current token', () => {
    const cache = new PreviewCache<{ html: string }>(2, 1_000_000);
    cache.set(['a'], 'tok1', entry('<p data-x="tok1">tok1</p>'));
    cache.set(['b'], 'tok2', entry('b'));
    expect(cache.get(['a'], 'tok9')).toEqual({ html: '<p data-x="tok9">tok9</p>' });
    cache.set(['c'], 'tok3', entry('c'));
    expect(cache.get(['b'], 'tok2')).toBeNull();
    expect(cache.get(['a'], 'tok8')?.html).toBe('<p data-x="tok8">tok8</p>');
    expect(() => cache.get(['a'], 'bad token')).toThrow(TOKEN_INVALID);
  });

  it('evicts by size: twice the HTML, the key texts and 8 for each other value', () => {
    // Each entry: 2 × 10 + 1 + 8 = 29.
    const cache = new PreviewCache<{ html: string }>(6, 60);
    cache.set(['a', 1], 't', entry('x'.repeat(10)));
    cache.set(['b', 1], 't', entry('x'.repeat(10)));
    expect(cache.size).toBe(2);
    cache.set(['c', 1], 't', entry('x'.repeat(10)));
    expect(cache.size).toBe(2);
    expect(cache.get(['a', 1], 't')).toBeNull();
  });

  it('keys on what the document is built from', async () => {
    const input = await sentInput(fenced('<div>x</div>'));
    const key = JSON.stringify(previewKey(input, ID));
    expect(JSON.stringify(previewKey({ ...input, choice: 'original' }, ID))).not.toBe(key);
    expect(JSON.stringify(previewKey({ ...input, text: fenced('<div>y</div>') }, ID))).not.toBe(key);
    expect(JSON.stringify(previewKey({ ...input, prefersDark: true }, ID))).not.toBe(key);
    expect(JSON.stringify(previewKey(input, { ...ID, token: 'other' }))).toBe(key);
  });
});

describe('messages from the preview', () => {
  const layout = { ...ID, kind: 'section-preview-layout', x: 0, y: 10, width: 800, height: 400, fullHeight: 1200 };
  const wheel = { ...ID, kind: 'section-preview-wheel', deltaX: 0, deltaY: -120, deltaMode: 0 };
  it.each([
    ['a layout', layout, true],
    ['a wheel', wheel, true],
    ['an error', { ...ID, kind: 'section-preview-error' }, true],
    ['an activation', { ...ID, kind: 'section-preview-activate' }, true],
    ['another token', { ...layout, token: 'other' }, false],
    ['another revision', { ...layout, revision: 2 }, false],
    ['an extra key', { ...layout, extra: 1 }, false],
    ['a missing key', { ...ID, kind: 'section-preview-layout', x: 0, y: 0, width: 1, height: 1 }, false],
    ['a zero width', { ...layout, width: 0 }, false],
    ['a number past 100,000', { ...layout, fullHeight: 100_001 }, false],
    ['a negative position', { ...layout, x: -1 }, false],
    ['an infinite height', { ...layout, height: Infinity }, false],
    ['a text number', { ...layout, y: '10' }, false],
    ['a wheel in mode 3', { ...wheel, deltaMode: 3 }, false],
    ['a wheel too far', { ...wheel, deltaY: -100_001 }, false],
    ['an error with data', { ...ID, kind: 'section-preview-error', detail: 'x' }, false],
    ['an unknown kind', { ...ID, kind: 'section-preview-scroll', deltaY: 1 }, false],
    ['no object', 'section-preview-error', false],
  ])('%s', (_name, data, accepted) => {
    expect(acceptMessage(data, ID) !== null).toBe(accepted);
  });
});

describe('the scale of the preview', () => {
  it.each([
    ['a section of the default width in the default pane, drawn readable', 339, 1440, 0.6],
    ['a pane wide enough for it at more', 1080, 1440, 0.75],
    ['a section narrower than the pane, at its own size', 600, 390, 1],
    ['a pane not measured yet', 0, 1440, 0.6],
  ] as const)('%s', (_name, pane, section, scale) => {
    expect(previewScale(pane, section)).toBe(scale);
  });
});

describe('sharing a wheel turn', () => {
  const stage = { scrollTop: 100, maxScrollTop: 150, height: 300 };
  it.each([
    ['pixels the stage absorbs', 30, 0, true, { stage: 30, frame: 0 }],
    ['lines beyond the stage, to the frame in its own pixels', 5, 1, true, { stage: 50, frame: 60 }],
    ['a page up past the top', -1, 2, true, { stage: -100, frame: -400 }],
    ['the rest of a section shown whole', 100, 0, false, { stage: 50, frame: 0 }],
  ] as const)('%s', (_name, deltaY, mode, taller, share) => {
    expect(shareWheel(deltaY, mode, stage, 0.5, taller)).toEqual(share);
  });

  it('limits what goes to the frame', () => {
    expect(shareWheel(90_000, 0, stage, 0.1, true).frame).toBe(100_000);
  });
});
