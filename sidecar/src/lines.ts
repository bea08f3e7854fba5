// Splits a byte stream into lines ending at "\n" (a "\r" before it is dropped; a
// last line without one still counts), counting bytes as they arrive: a line never
// grows past `max` bytes in memory. Once a line is longer, `tooLong` is called and
// nothing more is read.
//
// Pausing the input (input.pause(), from `line` or anywhere else) also stops the lines
// of what was already read: the rest waits, and is taken once the input resumes.
import type { Readable } from "node:stream";

const NEWLINE = 0x0a;

export function readLines(input: Readable, max: number, line: (text: string) => void, tooLong: () => void): void {
  let parts: Buffer[] = [];
  let size = 0;
  let stopped = false;
  // What was read while the input was paused, not yet split.
  let held: Buffer | undefined;
  const take = (last: Buffer) => {
    let text = Buffer.concat([...parts, last], size + last.length).toString("utf8");
    if (text.endsWith("\r")) text = text.slice(0, -1);
    parts = [];
    size = 0;
    line(text);
  };
  const split = (chunk: Buffer) => {
    let rest = chunk;
    while (!stopped && rest.length > 0) {
      if (input.isPaused()) {
        held = rest;
        return;
      }
      const end = rest.indexOf(NEWLINE);
      const piece = end < 0 ? rest : rest.subarray(0, end);
      if (size + piece.length > max) {
        stopped = true;
        parts = [];
        held = undefined;
        input.off("data", onData);
        tooLong();
        return;
      }
      if (end < 0) {
        parts.push(Buffer.from(piece));
        size += piece.length;
        return;
      }
      rest = rest.subarray(end + 1);
      take(piece);
    }
  };
  const onData = (chunk: Buffer) => {
    const before = held;
    held = undefined;
    split(before ? Buffer.concat([before, chunk]) : chunk);
  };
  input.on("data", onData);
  input.on("resume", () => {
    const before = held;
    held = undefined;
    if (before) split(before);
  });
  input.on("end", () => {
    if (held) {
      const before = held;
      held = undefined;
      split(before);
    }
    if (!stopped && size > 0) take(Buffer.alloc(0));
  });
}
