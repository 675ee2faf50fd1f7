// A scriptable Platform for tests: command handlers, event emission, dialog
// answers, a file set for `exists`, and a log of every call in order.
import type {
  AskOptions,
  DragDropEvent,
  MessageOptions,
  OpenDialogOptions,
  Platform,
  SaveDialogOptions,
  Update,
} from "./types";
import { errorText } from ".";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export type FakeCall =
  | { kind: "invoke"; cmd: string; args: Record<string, unknown> }
  | { kind: "listen"; event: string }
  | { kind: "unlisten"; event: string }
  | { kind: "dialog.open"; opts: OpenDialogOptions }
  | { kind: "dialog.save"; opts: SaveDialogOptions }
  | { kind: "dialog.message"; text: string; opts?: MessageOptions }
  | { kind: "dialog.ask"; text: string; opts?: AskOptions }
  | { kind: "fs.exists"; path: string }
  | { kind: "opener.openUrl"; url: string }
  | { kind: "opener.openPath"; path: string }
  | { kind: "process.relaunch" }
  | { kind: "updater.check" };

export interface FakePlatform extends Platform {
  /** Every call in the order it was made. */
  log: FakeCall[];
  /** Answer `cmd` with `fn`; a thrown value or rejected promise becomes the error string. */
  handle(cmd: string, fn: CommandHandler): void;
  /** The invoke calls of one command (or all), in order. */
  calls(cmd?: string): { cmd: string; args: Record<string, unknown> }[];
  /** Names of the commands invoked, in order. */
  commandNames(): string[];
  emit(event: string, payload?: unknown): void;
  emitDragDrop(e: DragDropEvent): void;
  listenerCount(event: string): number;
  /** Handlers of file drops now listening. */
  dropListenerCount(): number;
  /** Queued answers of the dialogs; an empty queue answers null (cancelled) / false. */
  openAnswers: (string | string[] | null)[];
  saveAnswers: (string | null)[];
  askAnswers: boolean[];
  /** Paths `fs.exists` answers true for. */
  files: Set<string>;
  version: string;
  update: Update | null;
}

export function createFakePlatform(): FakePlatform {
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const dropHandlers = new Set<(e: DragDropEvent) => void>();
  const log: FakeCall[] = [];

  const fake: FakePlatform = {
    log,
    openAnswers: [],
    saveAnswers: [],
    askAnswers: [],
    files: new Set(),
    version: "0.13.2",
    update: null,

    handle(cmd, fn) {
      handlers.set(cmd, fn);
    },
    calls(cmd) {
      const out: { cmd: string; args: Record<string, unknown> }[] = [];
      for (const c of log) if (c.kind === "invoke" && (cmd === undefined || c.cmd === cmd)) out.push(c);
      return out;
    },
    commandNames() {
      return fake.calls().map((c) => c.cmd);
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    emitDragDrop(e) {
      for (const h of [...dropHandlers]) h(e);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    dropListenerCount() {
      return dropHandlers.size;
    },

    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      log.push({ kind: "invoke", cmd, args });
      const h = handlers.get(cmd);
      if (!h) throw `Command ${cmd} not found`;
      try {
        return (await h(args)) as T;
      } catch (err) {
        throw errorText(err);
      }
    },
    async listen<T>(event: string, handler: (payload: T) => void) {
      log.push({ kind: "listen", event });
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (payload: unknown) => void;
      set.add(h);
      return () => {
        log.push({ kind: "unlisten", event });
        set.delete(h);
      };
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    dialog: {
      async open(opts) {
        log.push({ kind: "dialog.open", opts });
        return fake.openAnswers.length ? fake.openAnswers.shift()! : null;
      },
      async save(opts) {
        log.push({ kind: "dialog.save", opts });
        return fake.saveAnswers.length ? fake.saveAnswers.shift()! : null;
      },
      async message(text, opts) {
        log.push({ kind: "dialog.message", text, opts });
      },
      async ask(text, opts) {
        log.push({ kind: "dialog.ask", text, opts });
        return fake.askAnswers.length ? fake.askAnswers.shift()! : false;
      },
    },
    fs: {
      async exists(path) {
        log.push({ kind: "fs.exists", path });
        return fake.files.has(path);
      },
    },
    opener: {
      async openUrl(url) {
        log.push({ kind: "opener.openUrl", url });
      },
      async openPath(path) {
        log.push({ kind: "opener.openPath", path });
      },
    },
    process: {
      async relaunch() {
        log.push({ kind: "process.relaunch" });
      },
    },
    app: {
      getName: async () => "Montavo",
      getVersion: async () => fake.version,
    },
    updater: {
      async check() {
        log.push({ kind: "updater.check" });
        return fake.update;
      },
    },
    webview: {
      async onDragDropEvent(handler) {
        dropHandlers.add(handler);
        return () => dropHandlers.delete(handler);
      },
    },
  };
  return fake;
}
