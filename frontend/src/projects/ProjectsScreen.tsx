// The home of the editor: every stored project as a card, and the ways in.
import * as DM from "@radix-ui/react-dropdown-menu";
import { AlertTriangle, FolderOpen, HelpCircle, MoreHorizontal, Plus, Search } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ProjectEntry } from "../autosave/types";
import { LOCALES, useI18n } from "../i18n";
import { convertFileSrc, errorText, holdWhile, webview } from "../platform";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Dialog";
import { Mark } from "../ui/Mark";
import { coverQuery, drawnCover, isProjectFile, relativeTime } from "./cards";

export const SEARCH_THRESHOLD = 8;

export type ProjectsScreenProps = {
  entries: ProjectEntry[];
  onOpen: (id: string) => void;
  onNew: () => void;
  onOpenFile: () => void;
  onImport: (paths: string[]) => void;
  onRename: (id: string, name: string) => Promise<void>;
  onDuplicate: (id: string) => Promise<void>;
  onExport: (id: string) => void;
  onDelete: (id: string, permanent: boolean) => Promise<void>;
  onHelp: () => void;
  /** The agent button (placed in the header) and the notification banner; later features. */
  agentButton?: ReactNode;
  banner?: ReactNode;
};

export function ProjectsScreen(props: ProjectsScreenProps) {
  const { t, tn } = useI18n();
  const { entries } = props;
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ProjectEntry | null>(null);
  const [forGood, setForGood] = useState<{ entry: ProjectEntry; error: string } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(id);
  }, []);

  const onImport = useRef(props.onImport);
  onImport.current = props.onImport;
  useEffect(
    () =>
      holdWhile(
        webview.onDragDropEvent((e) => {
          if (e.type === "enter") setDragging(e.paths.some(isProjectFile));
          else if (e.type === "leave") setDragging(false);
          else if (e.type === "drop") {
            setDragging(false);
            const files = e.paths.filter(isProjectFile);
            if (files.length) onImport.current(files);
          }
        }),
        "file drops",
      ),
    [],
  );

  const readable = entries.filter((e) => !e.unreadable).length;
  const query = search.trim().toLowerCase();
  const shown = query ? entries.filter((e) => e.name.toLowerCase().includes(query)) : entries;
  const empty = entries.length === 0;

  const remove = async (entry: ProjectEntry) => {
    setConfirm(null);
    try {
      await props.onDelete(entry.id, false);
    } catch (err) {
      setForGood({ entry, error: errorText(err) });
    }
  };
  const removeForGood = async (entry: ProjectEntry) => {
    setForGood(null);
    try {
      await props.onDelete(entry.id, true);
    } catch (err) {
      console.error("Couldn't delete the project:", err);
    }
  };

  return (
    <div className="mv-grid flex h-screen flex-col overflow-hidden">
      <header className="flex h-12 shrink-0 items-center gap-2 border-b border-border bg-bar px-4">
        <Mark />
        <span className="text-sm font-semibold tracking-tight">Montavo</span>
        <div className="ml-auto flex items-center gap-2">
          {props.agentButton}
          <LanguageSwitch />
          <button
            type="button"
            title={t("topbar.help")}
            aria-label={t("topbar.help")}
            onClick={props.onHelp}
            className="grid h-8 w-8 place-items-center rounded-md text-ink-3 hover:bg-muted hover:text-foreground"
          >
            <HelpCircle size={16} />
          </button>
        </div>
      </header>
      {props.banner}
      <main className="flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-[1280px] px-8 pb-16 pt-10">
          <div className="mv-in flex flex-wrap items-end gap-4">
            <div className="mr-auto">
              <h1 className="text-3xl font-semibold tracking-tight">{t("projects.title")}</h1>
              <p className="mt-1 font-mono text-xs text-ink-4">{tn("projects.count", readable)}</p>
            </div>
            {!empty && (
              <div className="flex items-center gap-2">
                {entries.length > SEARCH_THRESHOLD && (
                  <label className="relative">
                    <span className="sr-only">{t("projects.search")}</span>
                    <Search size={14} className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-ink-4" />
                    <input
                      value={search}
                      onChange={(e) => setSearch(e.target.value)}
                      placeholder={t("projects.search")}
                      aria-label={t("projects.search")}
                      className="h-9 w-56 rounded-md border border-input bg-card pl-8 pr-3 text-sm placeholder:text-ink-5 focus:outline-none focus:ring-2 focus:ring-ring"
                    />
                  </label>
                )}
                <Button variant="outline" onClick={props.onOpenFile}>
                  <FolderOpen size={15} />
                  {t("projects.openFile")}
                </Button>
                <Button variant="primary" onClick={props.onNew}>
                  <Plus size={15} />
                  {t("projects.new")}
                </Button>
              </div>
            )}
          </div>

          {empty ? (
            <div className="mv-in mt-10 flex flex-col items-center rounded-lg border border-dashed border-white/15 px-8 py-16 text-center">
              <h2 className="text-xl font-semibold">{t("projects.emptyTitle")}</h2>
              <p className="mt-2 max-w-lg text-sm text-ink-3">{t("projects.emptyBody")}</p>
              <div className="mt-6 flex gap-2">
                <Button variant="primary" onClick={props.onNew}>
                  <Plus size={15} />
                  {t("projects.new")}
                </Button>
                <Button variant="outline" onClick={props.onOpenFile}>
                  <FolderOpen size={15} />
                  {t("projects.openFile")}
                </Button>
              </div>
              <p className="mt-4 font-mono text-[11px] text-ink-5">{t("projects.emptyDrop")}</p>
            </div>
          ) : shown.length === 0 ? (
            <p className="mt-10 text-sm text-ink-3">{t("projects.noMatch", { query: search })}</p>
          ) : (
            <ul className="mt-8 grid gap-4" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(232px, 1fr))" }}>
              {shown.map((entry) =>
                entry.unreadable ? (
                  <UnreadableCard key={entry.id} entry={entry} onDelete={() => setConfirm(entry)} />
                ) : (
                  <ProjectCard
                    key={entry.id}
                    entry={entry}
                    now={now}
                    renaming={renaming === entry.id}
                    onOpen={() => props.onOpen(entry.id)}
                    onStartRename={() => setRenaming(entry.id)}
                    onEndRename={(name) => {
                      setRenaming(null);
                      const trimmed = name?.trim();
                      if (trimmed && trimmed !== entry.name) {
                        props.onRename(entry.id, trimmed).catch((err) => console.warn("Rename failed:", err));
                      }
                    }}
                    onDuplicate={() => props.onDuplicate(entry.id).catch((err) => console.warn("Duplicate failed:", err))}
                    onExport={() => props.onExport(entry.id)}
                    onDelete={() => setConfirm(entry)}
                  />
                ),
              )}
            </ul>
          )}
        </div>
      </main>

      {dragging && (
        <div className="pointer-events-none fixed inset-0 z-30 grid place-items-center bg-black/60 p-6">
          <div className="grid h-full w-full place-items-center rounded-xl border-2 border-dashed border-primary">
            <div className="text-center">
              <p className="text-2xl font-semibold">{t("projects.dropTitle")}</p>
              <p className="mt-2 text-sm text-ink-3">{t("projects.dropBody")}</p>
            </div>
          </div>
        </div>
      )}

      <Modal
        open={!!confirm}
        onOpenChange={(o) => !o && setConfirm(null)}
        title={confirm ? t("projects.deleteTitle", { name: confirm.name || t("projects.unnamed") }) : ""}
        description={t("projects.deleteBody")}
        actions={
          <>
            <Button variant="ghost" onClick={() => setConfirm(null)}>
              {t("common.cancel")}
            </Button>
            <Button variant="danger" onClick={() => confirm && void remove(confirm)}>
              {t("projects.moveToTrash")}
            </Button>
          </>
        }
      />
      <Modal
        open={!!forGood}
        onOpenChange={(o) => !o && setForGood(null)}
        title={t("projects.trashFailedTitle")}
        description={forGood ? t("projects.trashFailedBody", { name: forGood.entry.name || t("projects.unnamed") }) : ""}
        actions={
          <>
            <Button variant="ghost" onClick={() => setForGood(null)}>
              {t("common.cancel")}
            </Button>
            <Button variant="danger" onClick={() => forGood && void removeForGood(forGood.entry)}>
              {t("projects.deleteForGood")}
            </Button>
          </>
        }
      >
        {forGood && <p className="mt-3 break-words font-mono text-[11px] text-ink-4">{forGood.error}</p>}
      </Modal>
    </div>
  );
}

export function LanguageSwitch() {
  const { t, locale, setLocale } = useI18n();
  return (
    <div role="group" aria-label={t("common.language")} className="flex rounded-md border border-border p-0.5">
      {LOCALES.map((l) => (
        <button
          key={l.id}
          type="button"
          title={l.label}
          aria-pressed={locale === l.id}
          onClick={() => setLocale(l.id)}
          className={
            "h-6 rounded px-2 font-mono text-[10px] tracking-wider " +
            (locale === l.id ? "bg-muted text-foreground" : "text-ink-4 hover:text-foreground")
          }
        >
          {l.short}
        </button>
      ))}
    </div>
  );
}

function CoverArea({ entry }: { entry: ProjectEntry }) {
  // A picture that failed once leaves the drawn cover for the card's life.
  const [failed, setFailed] = useState(false);
  if (entry.cover && !failed) {
    return (
      <img
        src={convertFileSrc(entry.cover) + coverQuery(entry)}
        alt=""
        onError={() => setFailed(true)}
        className="h-full w-full object-cover"
      />
    );
  }
  const cover = drawnCover(entry);
  return (
    <div className="flex h-full w-full gap-1.5 p-3" data-testid="drawn-cover">
      {cover.kind === "empty"
        ? Array.from({ length: cover.boxes }, (_, i) => (
            <div key={i} data-kind="box" className="flex-1 rounded-md border border-dashed border-white/15" />
          ))
        : cover.kind === "tiles"
          ? cover.gradients.map((g, i) => (
              <div key={i} data-kind="tile" className="flex-1 rounded-md" style={{ background: g }} />
            ))
          : null}
    </div>
  );
}

function ProjectCard({
  entry,
  now,
  renaming,
  onOpen,
  onStartRename,
  onEndRename,
  onDuplicate,
  onExport,
  onDelete,
}: {
  entry: ProjectEntry;
  now: number;
  renaming: boolean;
  onOpen: () => void;
  onStartRename: () => void;
  onEndRename: (name: string | null) => void;
  onDuplicate: () => void;
  onExport: () => void;
  onDelete: () => void;
}) {
  const { t, tn } = useI18n();
  const [menuOpen, setMenuOpen] = useState(false);
  const stats =
    entry.clip_count === 0
      ? tn("projects.cardNoClips", entry.section_count)
      : `${tn("projects.cardClips", entry.clip_count)} · ${tn("projects.cardVideos", entry.combination_count)}`;
  return (
    <li className="group relative mv-in">
      <button
        type="button"
        aria-label={t("projects.openAria", { name: entry.name })}
        onClick={() => !renaming && onOpen()}
        className="block w-full overflow-hidden rounded-lg border border-border bg-card text-left transition-colors hover:border-white/20 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <div className="h-[138px] bg-black/30">
          <CoverArea entry={entry} />
        </div>
        <div className="px-3.5 pb-3.5 pt-3">
          {renaming ? <span className="block h-5" /> : <p className="truncate text-sm font-medium">{entry.name}</p>}
          <p className="mt-0.5 text-xs text-ink-4">{t("projects.edited", { when: relativeTime(entry.updated_at, now) })}</p>
          <p className="mt-2 font-mono text-[10px] uppercase tracking-wider text-ink-5">{stats}</p>
        </div>
      </button>
      {renaming && <RenameField initial={entry.name} onEnd={onEndRename} />}
      <DM.Root open={menuOpen} onOpenChange={setMenuOpen}>
        <DM.Trigger asChild>
          <button
            type="button"
            title={t("projects.more", { name: entry.name })}
            aria-label={t("projects.more", { name: entry.name })}
            className="absolute right-2 top-2 grid h-7 w-7 place-items-center rounded-full bg-black/60 text-ink-2 opacity-0 transition-opacity hover:text-foreground focus:opacity-100 group-focus-within:opacity-100 group-hover:opacity-100 data-[state=open]:opacity-100"
          >
            <MoreHorizontal size={15} />
          </button>
        </DM.Trigger>
        <DM.Portal>
          <DM.Content align="end" sideOffset={4} className="z-50 min-w-40 rounded-md border border-border bg-popover p-1 text-sm shadow-xl">
            <MenuItem onSelect={onStartRename}>{t("projects.rename")}</MenuItem>
            <MenuItem onSelect={onDuplicate}>{t("projects.duplicate")}</MenuItem>
            <MenuItem onSelect={onExport}>{t("projects.exportFile")}</MenuItem>
            <DM.Separator className="my-1 h-px bg-border" />
            <MenuItem onSelect={onDelete} danger>
              {t("projects.delete")}
            </MenuItem>
          </DM.Content>
        </DM.Portal>
      </DM.Root>
    </li>
  );
}

export function MenuItem({
  children,
  onSelect,
  danger,
  disabled,
}: {
  children: ReactNode;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
}) {
  return (
    <DM.Item
      disabled={disabled}
      onSelect={() => setTimeout(onSelect, 0)}
      className={
        "flex cursor-default select-none items-center justify-between gap-6 rounded px-2.5 py-1.5 outline-none data-[disabled]:opacity-40 data-[highlighted]:bg-muted " +
        (danger ? "text-destructive" : "text-ink-2 data-[highlighted]:text-foreground")
      }
    >
      {children}
    </DM.Item>
  );
}

function RenameField({ initial, onEnd }: { initial: string; onEnd: (name: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  const end = (name: string | null) => {
    if (ended.current) return;
    ended.current = true;
    onEnd(name);
  };
  useEffect(() => {
    // After the menu has closed and handed focus back.
    const id = setTimeout(() => {
      ref.current?.focus();
      ref.current?.select();
    }, 0);
    return () => clearTimeout(id);
  }, []);
  return (
    <input
      ref={ref}
      defaultValue={initial}
      aria-label={initial}
      onKeyDown={(e) => {
        if (e.key === "Enter") end(e.currentTarget.value);
        else if (e.key === "Escape") end(null);
      }}
      onBlur={(e) => end(e.currentTarget.value)}
      className="absolute left-2.5 right-2.5 top-[148px] h-7 rounded border border-ring bg-background px-1.5 text-sm focus:outline-none"
    />
  );
}

function UnreadableCard({ entry, onDelete }: { entry: ProjectEntry; onDelete: () => void }) {
  const { t } = useI18n();
  return (
    <li className="mv-in overflow-hidden rounded-lg border border-border bg-card">
      <div
        className="grid h-[138px] place-items-center"
        style={{
          background: "repeating-linear-gradient(135deg, #ffffff08 0 10px, transparent 10px 20px)",
        }}
      >
        <AlertTriangle size={22} className="text-destructive" />
      </div>
      <div className="px-3.5 pb-3.5 pt-3">
        <p className="truncate text-sm font-medium">{entry.name || t("projects.unnamed")}</p>
        <p className="mt-0.5 text-xs text-destructive">{t("projects.unreadable")}</p>
        <Button variant="outline" size="sm" className="mt-3" onClick={onDelete}>
          {t("projects.delete")}
        </Button>
      </div>
    </li>
  );
}
