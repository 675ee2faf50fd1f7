// The page's view of the desktop layer. Every native operation goes through one
// Platform; the webview bridge implements it in production, a scriptable fake in tests.

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

export type SaveDialogOptions = {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

export type MessageKind = "info" | "warning" | "error";

export type MessageOptions = { title?: string; kind?: MessageKind };

export type AskOptions = MessageOptions & { okLabel?: string; cancelLabel?: string };

export type UpdateEvent =
  | { event: "Started"; contentLength?: number }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export type Update = {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent?: (e: UpdateEvent) => void): Promise<void>;
};

export type DragDropEvent = {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
};

export type Unlisten = () => void;

export interface Platform {
  /** Resolves with the command's JSON result; rejects with its error string. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** A URL the page can load (img, video, audio, fetch) for a local file. */
  convertFileSrc(path: string): string;
  dialog: {
    open(opts: OpenDialogOptions): Promise<string | string[] | null>;
    save(opts: SaveDialogOptions): Promise<string | null>;
    message(text: string, opts?: MessageOptions): Promise<void>;
    ask(text: string, opts?: AskOptions): Promise<boolean>;
  };
  fs: { exists(path: string): Promise<boolean> };
  opener: { openUrl(url: string): Promise<void>; openPath(path: string): Promise<void> };
  process: { relaunch(): Promise<void> };
  app: { getName(): Promise<string>; getVersion(): Promise<string> };
  updater: { check(): Promise<Update | null> };
  webview: { onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<Unlisten> };
}
