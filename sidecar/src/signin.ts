// The Codex sign-in: `codex login` at the requested codex_bin with codex_home as its
// home, reported as "event.stream" notifications of the session "provider-auth":
// "auth_url" for a sign-in link, "auth_code" for a one-time code, "auth_prompt" when
// it asks a question on its input, "auth_progress" for its other output, then one
// "auth_done" ("openai-codex") or "auth_error". "auth.input" answers the question;
// "auth.cancel" stops it with one "auth_error".
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";

import { emit, text, type JsonObject } from "./protocol";

const SESSION = "provider-auth";
const PROVIDER = "openai-codex";

let running: { child: ChildProcess; ended: boolean } | undefined;

function finish(kind: "auth_done" | "auth_error", data: string): void {
  if (!running || running.ended) return;
  running.ended = true;
  running = undefined;
  emit(SESSION, kind, data);
}

const URL_PATTERN = /https?:\/\/\S+/;
const CODE_PATTERN = /\b[A-Z0-9]{4}-[A-Z0-9]{4,5}\b/;

function report(line: string): void {
  const clean = line.replace(/\x1b\[[0-9;]*m/g, "").trim();
  if (!clean) return;
  if (/^(error|warning)\b/i.test(clean)) {
    emit(SESSION, "auth_progress", clean);
    return;
  }
  const url = URL_PATTERN.exec(clean);
  if (url && !/^https?:\/\/(localhost|127\.0\.0\.1)[:/]/.test(url[0])) {
    emit(SESSION, "auth_url", url[0]);
    return;
  }
  const code = CODE_PATTERN.exec(clean);
  if (code) {
    emit(SESSION, "auth_code", code[0]);
    return;
  }
  if (/[?:]$/.test(clean)) emit(SESSION, "auth_prompt", clean);
  else emit(SESSION, "auth_progress", clean);
}

export function login(params: JsonObject): void {
  if (text(params.provider) !== PROVIDER) {
    emit(SESSION, "auth_error", `sign-in is not available for ${text(params.provider) || "this provider"}`);
    return;
  }
  const codexBin = text(params.codex_bin);
  const codexHome = text(params.codex_home);
  if (!codexBin || !codexHome) {
    emit(SESSION, "auth_error", "the Codex sign-in needs codex_bin and codex_home");
    return;
  }
  if (running) cancel("replaced by a new sign-in");
  const child = spawn(codexBin, ["login", "--device-auth"], {
    env: { ...process.env, CODEX_HOME: codexHome },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const current = { child, ended: false };
  running = current;
  for (const stream of [child.stdout, child.stderr]) {
    if (stream) createInterface({ input: stream, crlfDelay: Infinity }).on("line", (line) => current === running && report(line));
  }
  child.on("error", (error) => current === running && finish("auth_error", error.message));
  child.on("close", (code) => {
    if (current !== running) return;
    if (code === 0) finish("auth_done", PROVIDER);
    else finish("auth_error", `the Codex sign-in ended with status ${code ?? "unknown"}`);
  });
}

export function input(params: JsonObject): void {
  running?.child.stdin?.write(text(params.value) + "\n");
}

export function cancel(reason = "sign-in cancelled"): void {
  if (!running) return;
  const child = running.child;
  finish("auth_error", reason);
  child.kill("SIGTERM");
}
