import { describe, expect, it } from 'vitest';
import { countOf, formatBytes, formatCount } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [1258291, '1.2 MB'],
    [10485760, '10.0 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('counts', () => {
  it('groups digits the en-US way', () => {
    expect(formatCount(0)).toBe('0');
    expect(formatCount(1234567)).toBe('1,234,567');
  });

  it.each([
    [0, '0 words'],
    [1, '1 word'],
    [2, '2 words'],
    [1200, '1,200 words'],
  ])('%i reads %s', (n, text) => {
    expect(countOf(n, 'word', 'words')).toBe(text);
  });
});
