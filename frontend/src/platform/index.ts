// The one door to the desktop layer. Code calls these functions; which Platform
// answers them is decided once here (tests swap in the fake with setPlatform).
import { createNativePlatform } from "./native";
import type {
  AskOptions,
  DragDropEvent,
  MessageOptions,
  OpenDialogOptions,
  Platform,
  SaveDialogOptions,
  Unlisten,
  Update,
} from "./types";

export type * from "./types";

/** The text shown for a failure: commands reject with strings, code may throw Errors. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

let current: Platform | null = null;

function platform(): Platform {
  // Outside the app (no bridge injected) every call rejects with "Platform not available".
  current ??= createNativePlatform();
  return current;
}

export function setPlatform(p: Platform): void {
  current = p;
}

export function getPlatform(): Platform {
  return platform();
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return platform().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return platform().listen<T>(event, handler);
}

export function convertFileSrc(path: string): string {
  return platform().convertFileSrc(path);
}

export const dialog = {
  open: (opts: OpenDialogOptions) => platform().dialog.open(opts),
  save: (opts: SaveDialogOptions) => platform().dialog.save(opts),
  message: (text: string, opts?: MessageOptions) => platform().dialog.message(text, opts),
  ask: (text: string, opts?: AskOptions) => platform().dialog.ask(text, opts),
};

export const fs = { exists: (path: string) => platform().fs.exists(path) };

export const opener = {
  openUrl: (url: string) => platform().opener.openUrl(url),
  openPath: (path: string) => platform().opener.openPath(path),
};

export const process = { relaunch: () => platform().process.relaunch() };

export const app = {
  getName: () => platform().app.getName(),
  getVersion: () => platform().app.getVersion(),
};

export const updater = { check: (): Promise<Update | null> => platform().updater.check() };

export const webview = {
  onDragDropEvent: (handler: (e: DragDropEvent) => void) => platform().webview.onDragDropEvent(handler),
};

/**
 * Holds a registration (which resolves to its remover) until the returned stop is
 * called. A registration that completes after the stop is removed at once.
 */
export function holdWhile(registration: Promise<Unlisten>, what: string): () => void {
  let stop: Unlisten | null = null;
  let cancelled = false;
  registration.then(
    (un) => {
      if (cancelled) un();
      else stop = un;
    },
    (err) => console.warn(`Couldn't listen to ${what}:`, err),
  );
  return () => {
    cancelled = true;
    stop?.();
    stop = null;
  };
}

/** Subscribes to a native event for the life of a component (see `holdWhile`). */
export function listenWhile<T>(event: string, handler: (payload: T) => void): () => void {
  return holdWhile(listen<T>(event, handler), event);
}
