import { describe, expect, it } from 'vitest';
import { countWords, footerText, recountWords } from './wordCount';

describe('countWords', () => {
  it.each([
    ['empty', 'a.md', '', 0],
    ['white space only', 'a.md', ' \n\t ', 0],
    ['pieces without a letter or digit', 'a.md', '# — * 1. ** hello', 2],
    ['any script', 'a.md', 'naïve Привет 世界 ٣', 4],
    ['front matter skipped', 'a.md', '---\ntitle: A long title\n---\nBody words\n', 2],
    ['front matter with CR LF and a closing line with trailing blanks', 'a.md', '---\r\nk: v w\r\n--- \t\r\nOne', 1],
    ['front matter closing at the end', 'a.md', '---\nk: v\n---', 0],
    ['an empty front matter', 'a.md', '---\n---\nOne two', 2],
    ['no closing line: no front matter', 'a.md', '---\nk: v\n', 2],
    ['a closing line with text after it does not close', 'a.md', '---\nk: v\n--- x\nend\n---\nOne', 1],
    ['front matter only at the very start', 'a.md', 'Text\n---\nk: v\n---\n', 3],
    ['HTML body text joined with spaces', 'a.html', '<p>one<b>two</b></p><p>three</p>', 3],
    [
      'HTML head, scripts, styles and comments left out',
      'a.HTML',
      '<html><head><title>Title here</title><style>p{}</style></head><body><!-- a b --><script>let x</script><p>Only&nbsp;these &amp; words</p></body></html>',
      3,
    ],
  ])('%s', (_name, id, text, words) => {
    expect(countWords(id, text)).toBe(words);
  });
});

describe('recountWords', () => {
  // Edits of a counted text: the count taken again where it changed equals a full count.
  const BASE = '---\ntitle: A\n---\nOne two three.\n\nFour — five six\nseven';
  it.each([
    ['a letter typed inside a word', BASE.replace('two', 'twoo')],
    ['a word split in two', BASE.replace('two', 'tw o')],
    ['two words joined', BASE.replace('One two', 'Onetwo')],
    ['a dash between words becomes a word', BASE.replace('—', 'x')],
    ['words typed at the end', BASE + ' eight nine'],
    ['a space typed at the end', BASE + ' '],
    ['everything after the front matter removed', '---\ntitle: A\n---\n'],
    ['an edit inside the front matter', BASE.replace('title: A', 'title: A B C')],
    ['the front matter opened up', BASE.replace('---\nOne', '--\nOne')],
    ['a closing line typed later', '---\nk: v\n' + 'a b\n---\nc'],
    ['the text emptied', ''],
  ])('%s', (_name, after) => {
    for (const [from, to] of [[BASE, after], [after, BASE]] as const) {
      expect(recountWords('a.md', { text: from, words: countWords('a.md', from) }, to)).toBe(countWords('a.md', to));
    }
  });
});

describe('footerText', () => {
  it.each([
    [0, '0 words · 0 min'],
    [1, '1 word · 1 min'],
    [220, '220 words · 1 min'],
    [221, '221 words · 2 min'],
    [12345, '12,345 words · 57 min'],
  ])('%i words', (words, text) => {
    expect(footerText(words)).toBe(text);
  });
});
