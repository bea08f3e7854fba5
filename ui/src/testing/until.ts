import { expect } from 'vitest';

// Lets pending promise work run until the condition holds.
export async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 10_000 && !condition(); i++) await Promise.resolve();
  expect(condition()).toBe(true);
}
