// The Platform over the webview bridge. The desktop layer injects
// `window.__MONTAVO__` at document start: `invoke(cmd, args)` posts one
// {cmd, args} call and settles with its one reply (the result, or the error
// string), `listen(event, fn)` registers a page-side listener for native events,
// and `convertFileSrc(path)` builds a URL of the loopback local-file server.
// Facilities of the desktop layer itself are commands named "<plugin>:<operation>".
import type {
  AskOptions,
  DragDropEvent,
  MessageOptions,
  OpenDialogOptions,
  Platform,
  SaveDialogOptions,
  Unlisten,
  Update,
  UpdateEvent,
} from "./types";

type Bridge = {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (payload: unknown) => void): () => void;
  convertFileSrc(path: string): string;
};

declare global {
  interface Window {
    __MONTAVO__?: Bridge;
  }
}

const UNAVAILABLE = "Platform not available";
const DRAG_DROP_EVENT = "montavo://drag-drop";
let nextChannel = 1;

function bridge(): Bridge | undefined {
  return typeof window === "undefined" ? undefined : window.__MONTAVO__;
}

function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(UNAVAILABLE);
  return b.invoke(cmd, args) as Promise<T>;
}

// Drops keys without a value: the native side reads an absent key and a null alike.
function defined<T extends object>(opts: T | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(opts ?? {})) if (v !== undefined) out[k] = v;
  return out;
}

type UpdateInfo = { version: string; currentVersion: string; date?: string; body?: string };

function makeUpdate(info: UpdateInfo): Update {
  const update: Update = {
    version: info.version,
    currentVersion: info.currentVersion,
    async downloadAndInstall(onEvent?: (e: UpdateEvent) => void): Promise<void> {
      const b = bridge();
      if (!b) throw UNAVAILABLE;
      const channel = `montavo://updater/${nextChannel++}`;
      const unlisten = b.listen(channel, (e) => onEvent?.(e as UpdateEvent));
      try {
        await b.invoke("updater:download_and_install", { version: info.version, channel });
      } finally {
        unlisten();
      }
    },
  };
  if (info.date !== undefined) update.date = info.date;
  if (info.body !== undefined) update.body = info.body;
  return update;
}

export function createNativePlatform(): Platform {
  return {
    invoke: <T>(cmd: string, args?: Record<string, unknown>) => call<T>(cmd, args ?? {}),
    listen: <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => {
      const b = bridge();
      if (!b) return Promise.reject(UNAVAILABLE);
      return Promise.resolve(b.listen(event, handler as (payload: unknown) => void));
    },
    convertFileSrc: (path: string) => bridge()?.convertFileSrc(path) ?? path,
    dialog: {
      open: (opts: OpenDialogOptions) => call<string | string[] | null>("dialog:open", defined(opts)),
      save: (opts: SaveDialogOptions) => call<string | null>("dialog:save", defined(opts)),
      message: async (text: string, opts?: MessageOptions) => {
        await call<null>("dialog:message", { ...defined(opts), text });
      },
      ask: (text: string, opts?: AskOptions) => call<boolean>("dialog:ask", { ...defined(opts), text }),
    },
    fs: { exists: (path: string) => call<boolean>("fs:exists", { path }) },
    opener: {
      openUrl: async (url: string) => {
        await call<null>("opener:open_url", { url });
      },
      openPath: async (path: string) => {
        await call<null>("opener:open_path", { path });
      },
    },
    process: {
      relaunch: async () => {
        await call<null>("process:restart");
      },
    },
    app: {
      getName: () => call<string>("app:name"),
      getVersion: () => call<string>("app:version"),
    },
    updater: {
      check: async () => {
        const info = await call<UpdateInfo | null>("updater:check");
        return info ? makeUpdate(info) : null;
      },
    },
    webview: {
      onDragDropEvent: (handler: (e: DragDropEvent) => void): Promise<Unlisten> => {
        const b = bridge();
        if (!b) return Promise.reject(UNAVAILABLE);
        return Promise.resolve(b.listen(DRAG_DROP_EVENT, (e) => handler(e as DragDropEvent)));
      },
    },
  };
}

export default createNativePlatform;
