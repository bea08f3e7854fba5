// Puts the Poppins faces and their licence into the public folder under fonts/poppins,
// so the style sheet can name them by fixed paths and the build copies them into dist.
// The files come from an npm package (pinned in package-lock.json) and are never
// committed; they are rewritten only when their bytes differ, so an unchanged install
// leaves the folder untouched.
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

// Served name -> file inside the package.
export const POPPINS_FILES: Readonly<Record<string, string>> = {
  'Poppins-Regular.ttf': '400Regular/Poppins_400Regular.ttf',
  'Poppins-Medium.ttf': '500Medium/Poppins_500Medium.ttf',
  'Poppins-SemiBold.ttf': '600SemiBold/Poppins_600SemiBold.ttf',
  'Poppins-Bold.ttf': '700Bold/Poppins_700Bold.ttf',
  'Poppins-Italic.ttf': '400Regular_Italic/Poppins_400Regular_Italic.ttf',
  'Poppins-BoldItalic.ttf': '700Bold_Italic/Poppins_700Bold_Italic.ttf',
  'OFL.txt': 'LICENSE_FONT',
};

export function copyPoppins(publicDir: string): void {
  const pkg = dirname(createRequire(import.meta.url).resolve('@expo-google-fonts/poppins/package.json'));
  const out = join(publicDir, 'fonts', 'poppins');
  mkdirSync(out, { recursive: true });
  for (const [name, source] of Object.entries(POPPINS_FILES)) {
    const bytes = readFileSync(join(pkg, source));
    const target = join(out, name);
    if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
    writeFileSync(target, bytes);
  }
}

export function poppins(): Plugin {
  return {
    name: 'quillo-poppins',
    configResolved(config) {
      if (config.publicDir) copyPoppins(config.publicDir);
    },
  };
}
