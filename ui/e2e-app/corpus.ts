// The generated vault of the measurements: the back end's benchmark vault in kind.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const DOCUMENTS = 10_000;
const FOLDERS = 50;
const MEAN_BYTES = 5_000;

// A small seeded generator, so every run measures the same vault.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The vault of the back end's benchmark, in kind: 10,000 Markdown documents in 50
// folders, sizes log-normal around 5 KB, a quarter with front matter, words of a
// 50,000-word list drawn with Zipf frequencies.
export async function generateVault(root: string): Promise<number> {
  const rng = random(1104);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const words: string[] = [];
  const seen = new Set<string>();
  while (words.length < 50_000) {
    let w = '';
    for (let n = 2 + Math.floor(rng() * 9); n > 0; --n) w += letters[Math.floor(rng() * 26)];
    if (!seen.has(w)) {
      seen.add(w);
      words.push(w);
    }
  }
  const cumulative: number[] = [];
  let total = 0;
  for (let r = 0; r < words.length; ++r) cumulative.push((total += 1 / (r + 1)));
  const draw = () => {
    const u = rng() * total;
    let lo = 0;
    let hi = cumulative.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cumulative[mid]! < u) lo = mid + 1;
      else hi = mid;
    }
    return words[lo]!;
  };
  const normal = () => Math.sqrt(-2 * Math.log(1 - rng())) * Math.cos(2 * Math.PI * rng());
  let bytes = 0;
  for (let f = 0; f < FOLDERS; ++f) await mkdir(join(root, `topic-${f}`), { recursive: true });
  for (let i = 0; i < DOCUMENTS; ++i) {
    const size = Math.min(60_000, Math.max(200, Math.exp(Math.log(MEAN_BYTES) - 0.3 + 0.75 * normal())));
    let text = i % 4 === 0 ? `---\ntitle: note ${i}\ntags: [a, b]\n---\n` : '';
    text += `# ${draw()} ${draw()}\n\n`;
    while (text.length < size) {
      for (let s = 0; s < 5; ++s) {
        const n = 8 + Math.floor(rng() * 10);
        for (let w = n; w > 0; --w) text += draw() + (w > 1 ? ' ' : '. ');
      }
      text += '\n\n';
    }
    bytes += text.length;
    await writeFile(join(root, `topic-${i % FOLDERS}`, `note-${i}.md`), text);
  }
  return bytes;
}
