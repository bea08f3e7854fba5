// A script compiled into one self-contained IIFE at build time (tools/iifeScript.ts).
declare module '*?iife' {
  const code: string;
  export default code;
}
