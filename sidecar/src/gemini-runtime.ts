// What the Google control script and the host's Google engine share about running the
// Gemini command-line bundle in a runtime home: the bundle's settings, and the rule
// for environment files.
//
// Environment files: the bundle reads the first ".gemini/.env" or ".env" it finds from
// its working folder up to the root folder, so a file of the user's own (~/.gemini/.env,
// say) would reach into the isolated runtime. Each run keeps an empty ".gemini/.env" in
// the folder the bundle starts in, which the bundle finds first, and a non-empty one in
// the runtime home is refused ("gemini_environment_conflict"). Tests point the bundle
// at their fake account service through the runtime home's file, which is accepted only
// beside a test runtime (a "quillo-test-env" file in the folder above the bundle's).
import { existsSync, lstatSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

export const AUTH_METHOD = "oauth-personal";

// A failure with the error code Quillo reads.
export class RuntimeFailure extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

export function testEnvAllowed(cli: string): boolean {
  return existsSync(join(dirname(dirname(cli)), "quillo-test-env"));
}

// Makes sure that FOLDER/.gemini/.env exists, and that it is empty unless a test runtime
// allows it. Gives the file when it holds anything.
export function shieldEnvironmentFile(folder: string, testEnv: boolean): string | undefined {
  const geminiFolder = join(folder, ".gemini");
  mkdirSync(geminiFolder, { recursive: true, mode: 0o700 });
  const file = join(geminiFolder, ".env");
  let size: number;
  try {
    const st = lstatSync(file);
    if (!st.isFile()) throw new RuntimeFailure("gemini_environment_conflict");
    size = st.size;
  } catch (error) {
    if (error instanceof RuntimeFailure) throw error;
    writeFileSync(file, "", { mode: 0o600 });
    return undefined;
  }
  if (size === 0) return undefined;
  if (!testEnv) throw new RuntimeFailure("gemini_environment_conflict");
  return file;
}

// Reads KEY=VALUE lines of an environment file (enough for the test file's few keys).
export function environmentValues(file: string): Map<string, string> {
  const values = new Map<string, string>();
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const match = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*?)\s*$/.exec(line);
    if (match) values.set(match[1], match[2].replace(/^(['"])(.*)\1$/, "$2"));
  }
  return values;
}

// The bundle's settings in the home: the Google account sign-in, nothing sent home.
export function writeSettings(home: string): void {
  const folder = join(home, ".gemini");
  const settings = {
    security: { auth: { selectedType: AUTH_METHOD } },
    privacy: { usageStatisticsEnabled: false },
    telemetry: { enabled: false },
    general: { enableAutoUpdate: false, enableAutoUpdateNotification: false },
  };
  writeFileSync(join(folder, "settings.json"), JSON.stringify(settings, null, 2) + "\n", { mode: 0o600 });
}
