import { describe, expect, it } from 'vitest';
import { cutText, joinSentences, tailText } from './text';

describe('cutText', () => {
  it.each([
    ['short', 10, 'short'],
    ['abcdef', 3, 'abc'],
    // The emoji takes units 3 and 4: cutting at 4 would keep only its first half.
    ['abc😀def', 4, 'abc'],
    ['abc😀def', 5, 'abc😀'],
    ['😀😀', 1, ''],
    ['abc', 0, ''],
  ])('%j cut to %i is %j', (text, max, cut) => {
    expect(cutText(text, max)).toBe(cut);
  });
});

describe('tailText', () => {
  it.each([
    ['short', 10, 'short'],
    ['abcdef', 3, 'def'],
    ['abc😀def', 4, 'def'],
    ['abc😀def', 5, '😀def'],
    ['abc', 0, ''],
  ])('%j: its last %i units are %j', (text, max, tail) => {
    expect(tailText(text, max)).toBe(tail);
  });
});

describe('joinSentences', () => {
  it.each([
    ['Orvane authorization expired or was revoked', 'Orvane authorization expired or was revoked. Local drafts remain available.'],
    ['Orvane is offline.', 'Orvane is offline. Local drafts remain available.'],
    ['Is Orvane up?', 'Is Orvane up? Local drafts remain available.'],
    ['The site said “no.”', 'The site said “no.” Local drafts remain available.'],
    ['Trailing space  ', 'Trailing space. Local drafts remain available.'],
    ['', 'Local drafts remain available.'],
  ])('%j', (first, joined) => {
    expect(joinSentences(first, 'Local drafts remain available.')).toBe(joined);
  });
});
