// Hashes and identifiers over the web view's Web Crypto.

const encoder = new TextEncoder();

// Lower-case hex SHA-256 of the text's UTF-8 bytes, or of the bytes given.
export async function sha256Hex(input: string | Uint8Array): Promise<string> {
  const bytes = typeof input === 'string' ? encoder.encode(input) : input;
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return toHex(new Uint8Array(digest));
}

export function toHex(bytes: Uint8Array): string {
  let out = '';
  for (const byte of bytes) out += byte.toString(16).padStart(2, '0');
  return out;
}

// A random version 4 UUID in lower case (8-4-4-4-12 hex digits).
export function randomUuid(): string {
  return crypto.randomUUID().toLowerCase();
}
