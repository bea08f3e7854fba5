import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// A desktop without an emoji font draws these as empty boxes, so no screen may show one:
// emoji, their presentation selector, and the symbol and dingbat blocks they come from.
const EMOJI = /[\p{Extended_Pictographic}\p{Emoji_Presentation}\u{FE0F}\u{2600}-\u{27BF}\u{2B00}-\u{2BFF}]/u;

// A text that stands alone as a control's picture: no letter or digit, and a character
// beyond ASCII other than the typography that every text font has. Such a glyph draws
// only when some installed font happens to hold it; controls draw theirs (icons.tsx).
const TYPOGRAPHY = new Set([...'…—–·‘’“”']);
function isIconGlyph(text: string): boolean {
  const trimmed = text.trim();
  return (
    trimmed !== '' &&
    !/[\p{L}\p{N}]/u.test(trimmed) &&
    [...trimmed].some((char) => char.charCodeAt(0) > 0x7f && !TYPOGRAPHY.has(char))
  );
}

// The screens' sources: everything under src but the tests and their helpers.
function screenSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : screenSources(path);
    return /\.(tsx?|css|html)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Whether a string literal is shown as a child of an element: `{'×'}`, `{open ? '▾' : '▸'}`.
function shownAsChild(node: ts.Node): boolean {
  let at = node.parent;
  while (ts.isConditionalExpression(at) || ts.isBinaryExpression(at) || ts.isParenthesizedExpression(at)) at = at.parent;
  return ts.isJsxExpression(at) && !ts.isJsxAttribute(at.parent);
}

// The places in one source that show a glyph as a picture, as "line: glyph": an element's
// text, a string shown as a child, a node's textContent, an `icon` or `mark` property,
// and a style sheet's generated content.
function iconGlyphs(name: string, source: string): string[] {
  if (name.endsWith('.css')) {
    return [...source.matchAll(/content:\s*(['"])(.*?)\1/g)]
      .filter((match) => isIconGlyph(match[2]!))
      .map((match) => `${source.slice(0, match.index).split('\n').length}: ${match[2]}`);
  }
  if (!/\.tsx?$/.test(name)) return [];
  const file = ts.createSourceFile(name, source, ts.ScriptTarget.Latest, true, name.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    let text: string | undefined;
    if (ts.isJsxText(node)) text = node.text;
    else if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      const parent = node.parent;
      const named = (name: ts.Node) => /^(icon|mark|glyph|textContent|innerText)$/.test(name.getText(file));
      if (
        shownAsChild(node) ||
        (ts.isPropertyAssignment(parent) && named(parent.name)) ||
        (ts.isBinaryExpression(parent) && parent.operatorToken.kind === ts.SyntaxKind.EqualsToken &&
          ts.isPropertyAccessExpression(parent.left) && named(parent.left.name))
      ) {
        text = node.text;
      }
    }
    if (text !== undefined && isIconGlyph(text)) {
      found.push(`${file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1}: ${text.trim()}`);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

describe('icons', () => {
  const root = join(__dirname, '..');
  const sources = screenSources(root).map((path) => ({ path: relative(root, path), text: readFileSync(path, 'utf8') }));

  it('no screen text or label holds an emoji code point', () => {
    const found = sources.flatMap(({ path, text }) =>
      text.split('\n').flatMap((line, index) => {
        const hit = EMOJI.exec(line);
        return hit ? [`${path}:${index + 1}: ${hit[0]}`] : [];
      }),
    );
    expect(found).toEqual([]);
  });

  it('no control draws its picture with a font glyph', () => {
    expect(sources.flatMap(({ path, text }) => iconGlyphs(path, text).map((hit) => `${path}:${hit}`))).toEqual([]);
  });

  it('the checks see the glyphs that once drew from whatever font had them', () => {
    for (const glyph of ['📎', '⛶', '✓', '✕', '☰', '▶️']) expect(glyph).toMatch(EMOJI);
    for (const glyph of ['⌘', '→', '—', '…', '·']) expect(glyph).not.toMatch(EMOJI);
    for (const glyph of ['×', '⤡', '⤢', '⋮⋮', '•••', '‹', '›', '→', '¶', ' ▾ ']) expect(isIconGlyph(glyph)).toBe(true);
    for (const text of ['Close', '+ New frame', '…', '—', ' · ', '+', 'H1', '3 × 4', 'Alt+→', '']) expect(isIconGlyph(text)).toBe(false);
  });

  it('finds a glyph where a screen shows it, and not in a comment or a label', () => {
    const screen = [
      '// width × height',
      'const close = <button aria-label="×" title="Close (×)">×</button>;',
      "const toggle = <button>{open ? '▾' : 'Open'}</button>;",
      "const items = [{ label: 'Body', icon: '¶' }, { label: 'Heading', mark: 'H1' }];",
      "handle.textContent = '⋮⋮';",
      "const key = canvasOnLeft ? '←' : '→';",
    ].join('\n');
    expect(iconGlyphs('screen.tsx', screen)).toEqual(['2: ×', '3: ▾', '4: ¶', '5: ⋮⋮']);
    expect(iconGlyphs('screen.css', ".a::before {\n  content: '⋮⋮';\n}\n.b::after { content: '—'; }")).toEqual(['2: ⋮⋮']);
  });
});
