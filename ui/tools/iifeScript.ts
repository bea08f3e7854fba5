// Compiles a script that runs inside a sandboxed frame into one self-contained IIFE and
// offers it as a module whose default export is that code as text:
//
//   import frameScript from './frame/main.ts?iife';
//
// The entry is bundled with Vite's own build API in library mode, so it may import other
// modules; the result is minified and never depends on how a function prints itself.
// The entry reads what it needs from the document it runs in.
import { build, type Plugin, type Rollup } from 'vite';

const SUFFIX = '?iife';

// `name` is the variable the script's exports are assigned to, if it has any.
export async function compile(entry: string, name = 'quilloFrameScript'): Promise<{ code: string; modules: string[] }> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    publicDir: false,
    build: {
      write: false,
      emptyOutDir: false,
      target: 'es2022',
      minify: true,
      sourcemap: false,
      lib: { entry, formats: ['iife'], name, fileName: () => 'frame.js' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs.flatMap((output) => output.output).find((item): item is Rollup.OutputChunk => item.type === 'chunk');
  if (!chunk) throw new Error(`No script was built from ${entry}`);
  return { code: chunk.code, modules: chunk.moduleIds.filter((id) => !id.startsWith('\0')) };
}

export function iifeScript(): Plugin {
  return {
    name: 'quillo-iife-script',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (!source.endsWith(SUFFIX)) return null;
      const resolved = await this.resolve(source.slice(0, -SUFFIX.length), importer, { skipSelf: true });
      return resolved ? `${resolved.id}${SUFFIX}` : null;
    },
    async load(id) {
      if (!id.endsWith(SUFFIX)) return null;
      const { code, modules } = await compile(id.slice(0, -SUFFIX.length));
      for (const module of modules) this.addWatchFile(module);
      return `export default ${JSON.stringify(code)};`;
    },
  };
}
