// Number and size texts shown in the interface.

const grouping = new Intl.NumberFormat('en-US');

// A count with en-US digit grouping: 12,345.
export function formatCount(n: number): string {
  return grouping.format(n);
}

// A count and its noun, singular only for exactly 1: "1 word", "1,200 words".
export function countOf(n: number, singular: string, plural: string): string {
  return `${formatCount(n)} ${n === 1 ? singular : plural}`;
}

const KIB = 1024;
const MIB = 1024 * 1024;

// A byte count: "512 B" below 1 KiB, whole KiB below 1 MiB ("12 KB"), else MiB with
// one decimal ("10.0 MB").
export function formatBytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}
