import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from './base64';

// The engine's own encoder, for comparison.
const reference = (bytes: Uint8Array) => btoa(Array.from(bytes, (byte) => String.fromCharCode(byte)).join(''));

describe('bytesToBase64', () => {
  it('writes what btoa writes, for every remainder and every byte value', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (let length = 0; length <= 10; length++) {
      const bytes = all.subarray(256 - length);
      expect(bytesToBase64(bytes)).toBe(reference(bytes));
    }
    expect(bytesToBase64(all)).toBe(reference(all));
    expect(bytesToBase64(all.subarray(1))).toBe(reference(all.subarray(1)));
    expect(bytesToBase64(all.subarray(2))).toBe(reference(all.subarray(2)));
  });

  it('encodes a large input in one piece', () => {
    const bytes = Uint8Array.from({ length: 100_001 }, (_, i) => (i * 131 + (i >> 8)) & 255);
    expect(bytesToBase64(bytes)).toBe(reference(bytes));
    // A view into a larger buffer reads only its own bytes.
    expect(bytesToBase64(bytes.subarray(7, 12))).toBe(reference(bytes.slice(7, 12)));
  });
});
