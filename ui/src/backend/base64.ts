// Standard base64 with padding. The bytes become a binary string 32,768 at a time so
// that no single conversion call gets a huge argument list; the result is the same as
// encoding the whole string at once.
const CHUNK = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}
