// Splits a byte stream into lines ending at "\n" (a "\r" before it is dropped; a
// last line without one still counts), counting bytes as they arrive: a line never
// grows past `max` bytes in memory. Once a line is longer, `tooLong` is called and
// nothing more is read.
import type { Readable } from "node:stream";

const NEWLINE = 0x0a;

export function readLines(input: Readable, max: number, line: (text: string) => void, tooLong: () => void): void {
  let parts: Buffer[] = [];
  let size = 0;
  let stopped = false;
  const take = (last: Buffer) => {
    let text = Buffer.concat([...parts, last], size + last.length).toString("utf8");
    if (text.endsWith("\r")) text = text.slice(0, -1);
    parts = [];
    size = 0;
    line(text);
  };
  const onData = (chunk: Buffer) => {
    let rest = chunk;
    while (!stopped) {
      const end = rest.indexOf(NEWLINE);
      const piece = end < 0 ? rest : rest.subarray(0, end);
      if (size + piece.length > max) {
        stopped = true;
        parts = [];
        input.off("data", onData);
        tooLong();
        return;
      }
      if (end < 0) {
        if (piece.length > 0) {
          parts.push(Buffer.from(piece));
          size += piece.length;
        }
        return;
      }
      rest = rest.subarray(end + 1);
      take(piece);
    }
  };
  input.on("data", onData);
  input.on("end", () => {
    if (!stopped && size > 0) take(Buffer.alloc(0));
  });
}
