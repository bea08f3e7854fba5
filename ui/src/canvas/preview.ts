// The text a frame shows: a first line that is the frame's own default heading, with the
// blank line after it, is left out (frames are written starting with it).
export function withoutHeading(text: string, n: number): string {
  const end = text.indexOf('\n');
  const first = end < 0 ? text : text.slice(0, end);
  if (first.replace(/\r$/, '') !== `# Frame ${n}`) return text;
  if (end < 0) return '';
  const rest = text.slice(end + 1);
  const blank = /^\r?\n/.exec(rest);
  return blank ? rest.slice(blank[0].length) : rest;
}
