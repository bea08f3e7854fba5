import { describe, expect, it } from 'vitest';
import { FRAME_SCRIPT } from './frameScript';

describe('in-frame script', () => {
  it('is built into one self-contained script, without module syntax', () => {
    expect(FRAME_SCRIPT.length).toBeGreaterThan(1000);
    expect(FRAME_SCRIPT).not.toMatch(/^\s*(import|export)\b/m);
    expect(FRAME_SCRIPT).not.toMatch(/<\/script/i);
    // Parses as a classic script.
    expect(() => new Function(FRAME_SCRIPT)).not.toThrow();
    expect(FRAME_SCRIPT).toContain('checkpoint-');
  });
});
