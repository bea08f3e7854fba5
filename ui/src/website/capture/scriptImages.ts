// Images that a page's inline scripts set in the simplest way:
//
//   const hero = "https://example.com/hero.png";
//   const img = document.getElementById("hero-img");
//   img.src = hero;
//
// Scripts never run here: their text is read with patterns only, after comments are
// blanked and string literals replaced by placeholders, so nothing inside a string or a
// comment can look like code.

export const MAX_SCRIPT_CHARS = 2 * 1024 * 1024;
const MAX_LITERAL_CHARS = 8192;
const MAX_NAMES = 256;

const NAME = '[A-Za-z_$][\\w$]*';
const CONST_LITERAL = new RegExp(`\\bconst\\s+(${NAME})\\s*=\\s*QUILLO_LITERAL_(\\d+)\\s*;`, 'g');
const CONST_ELEMENT = new RegExp(
  `\\bconst\\s+(${NAME})\\s*=\\s*document\\s*\\.\\s*getElementById\\s*\\(\\s*QUILLO_LITERAL_(\\d+)\\s*\\)\\s*;`,
  'g',
);
const SRC_ASSIGNMENT = new RegExp(`(${NAME})\\s*\\.\\s*src\\s*=\\s*([^;\\n]{1,${MAX_LITERAL_CHARS}});`, 'g');
const ELEMENT_ID = /^[A-Za-z][A-Za-z0-9_:.-]{0,255}$/;
const SPACE_OR_CONTROL = /[\s\u0000-\u001f\u007f-\u009f]/u;

interface Masked {
  text: string;
  // Each literal's value, or null when it is not a plain quoted string.
  literals: (string | null)[];
}

function mask(script: string): Masked {
  let text = '';
  const literals: (string | null)[] = [];
  for (let i = 0; i < script.length; ) {
    const c = script[i]!;
    const next = script[i + 1];
    if (c === '/' && (next === '/' || next === '*')) {
      const close = next === '/' ? script.indexOf('\n', i) : script.indexOf('*/', i + 2);
      const end = close < 0 ? script.length : next === '/' ? close : close + 2;
      text += script.slice(i, end).replace(/[^\n]/g, ' ');
      i = end;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      let escaped = false;
      while (j < script.length && script[j] !== c && (c === '`' || script[j] !== '\n')) {
        if (script[j] === '\\') {
          escaped = true;
          j++;
        }
        j++;
      }
      const closed = script[j] === c;
      const raw = script.slice(i + 1, j);
      literals.push(c !== '`' && closed && !escaped && raw.length <= MAX_LITERAL_CHARS ? raw : null);
      text += `QUILLO_LITERAL_${literals.length - 1}`;
      i = closed ? j + 1 : j;
    } else {
      text += c;
      i++;
    }
  }
  return { text, literals };
}

// name → the values it is given, at most 256 names.
function collect(text: string, pattern: RegExp, value: (match: RegExpExecArray) => string | null, into: Map<string, (string | null)[]>) {
  for (const match of text.matchAll(pattern)) {
    const name = match[1]!;
    if (!into.has(name)) {
      if (into.size >= MAX_NAMES) continue;
      into.set(name, []);
    }
    into.get(name)!.push(value(match));
  }
}

function isImageAddress(value: string): boolean {
  if (SPACE_OR_CONTROL.test(value)) return false;
  if (/^data:image\//i.test(value)) return true;
  if (!/^https?:\/\//i.test(value)) return false;
  try {
    const url = new URL(value);
    return !url.username && !url.password;
  } catch {
    return false;
  }
}

// An `img` as the repair sees it, whatever tree holds it.
export interface ScriptImage {
  readonly id: string | null;
  hasSource(): boolean;
  setSource(src: string): void;
}

// Gives each `img` set by a simple inline script its address; returns the addresses given.
export function repairScriptImages(root: ParentNode): string[] {
  const images = Array.from(root.querySelectorAll('img'), (image) => ({
    id: image.getAttribute('id'),
    hasSource: () => image.hasAttribute('src') || image.hasAttribute('srcset'),
    setSource: (src: string) => image.setAttribute('src', src),
  }));
  return assignScriptImages(
    Array.from(root.querySelectorAll('script'), (script) => script.textContent ?? ''),
    images,
  );
}

// The repair over the texts of a page's scripts and its images, in document order.
export function assignScriptImages(scripts: readonly string[], images: readonly ScriptImage[]): string[] {
  const assigned: string[] = [];
  for (const source of scripts) {
    if (source.length > MAX_SCRIPT_CHARS) continue;
    const { text, literals } = mask(source);
    const literal = (index: string) => literals[Number(index)] ?? null;
    const constants = new Map<string, (string | null)[]>();
    const elements = new Map<string, (string | null)[]>();
    const sources = new Map<string, (string | null)[]>();
    collect(text, CONST_LITERAL, (m) => literal(m[2]!), constants);
    collect(text, CONST_ELEMENT, (m) => literal(m[2]!), elements);
    collect(text, SRC_ASSIGNMENT, (m) => m[2]!.trim(), sources);
    for (const [name, ids] of elements) {
      const id = ids.length === 1 ? ids[0] : null;
      const srcs = sources.get(name);
      if (!id || !ELEMENT_ID.test(id) || srcs?.length !== 1) continue;
      const expression = srcs[0]!;
      if (!new RegExp(`^${NAME}$`).test(expression)) continue;
      const values = constants.get(expression);
      const value = values?.length === 1 ? values[0] : null;
      if (!value || !isImageAddress(value)) continue;
      const matching = images.filter((image) => image.id === id);
      const image = matching.length === 1 ? matching[0]! : null;
      if (!image || image.hasSource()) continue;
      image.setSource(value);
      assigned.push(value);
    }
  }
  return assigned;
}
