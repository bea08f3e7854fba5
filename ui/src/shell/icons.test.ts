import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// A desktop without an emoji font draws these as empty boxes, so no screen may show one:
// emoji, their presentation selector, and the symbol and dingbat blocks they come from.
const EMOJI = /[\p{Extended_Pictographic}\p{Emoji_Presentation}\u{FE0F}\u{2600}-\u{27BF}\u{2B00}-\u{2BFF}]/u;

// The screens' sources: everything under src but the tests and their helpers.
function screenSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : screenSources(path);
    return /\.(tsx?|css|html)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('icons', () => {
  it('no screen text or label holds an emoji code point', () => {
    const root = join(__dirname, '..');
    const found = screenSources(root).flatMap((path) =>
      readFileSync(path, 'utf8')
        .split('\n')
        .flatMap((line, index) => {
          const hit = EMOJI.exec(line);
          return hit ? [`${relative(root, path)}:${index + 1}: ${hit[0]}`] : [];
        }),
    );
    expect(found).toEqual([]);
  });

  it('the check sees the glyphs that once drew as boxes', () => {
    for (const glyph of ['📎', '⛶', '✓', '✕', '☰', '▶️']) expect(glyph).toMatch(EMOJI);
    for (const glyph of ['⌘', '→', '—', '…', '·']) expect(glyph).not.toMatch(EMOJI);
  });
});
