// The desktop shell's part of the back end: the close guard, the native menus, opening a
// web address in the browser, and the script interface the page is given.

export type Unlisten = () => void;

export interface ShellBackend {
  // Subscribes, then tells the native close guard that the front end answers; the
  // handler is called for each close request. Fails, subscribed to nothing, when the
  // guard cannot be told.
  onBeforeClose(handler: () => void): Promise<Unlisten>;
  confirmClose(): Promise<null>;
  openExternal(url: string): Promise<null>;
  // Absent where there are no native menus.
  onWordAction?(handler: (action: 'import-docx' | 'export-docx') => void): Promise<Unlisten>;
  onDocumentAction?(handler: (create: boolean) => void): Promise<Unlisten>;
}

// The shell's script interface, defined in the page before its scripts run.
export interface ScriptInterface {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<Unlisten>;
  homeDir(): Promise<string>;
}
