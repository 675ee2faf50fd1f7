// The column beside the demo's sections: the video count and its formula, the cards
// that build the demo up, and Generate.
import { Check, ExternalLink, Loader2, Star } from "lucide-react";
import { formatNumber, t, tn, useI18n } from "../i18n";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Dialog";
import type { ShelfCard } from "./shelf";

export const SHELF_W = 280;

export function DemoShelf({
  cards,
  busy,
  onAdd,
  count,
  formula,
  unique,
  onGenerate,
  canGenerate,
  running,
  onSkip,
}: {
  cards: ShelfCard[];
  busy: string | null;
  onAdd: (id: string) => void;
  count: number;
  formula: string;
  unique: boolean;
  onGenerate: () => void;
  canGenerate: boolean;
  running: boolean;
  onSkip: () => void;
}) {
  useI18n();
  const groups = [
    { id: "multiply", title: t("shelf.multiply") },
    { id: "vary", title: t("shelf.vary") },
  ] as const;
  // The count sits in large digits inside its translated phrase.
  const [before, after] = tn(unique ? "shelf.uniqueClips" : "shelf.clips", count, { count: "\u0000" })
    .split("\u0000")
    .map((p) => p.trim());
  return (
    <aside
      className="flex min-h-0 shrink-0 flex-col rounded-lg border border-border bg-card p-4"
      style={{ width: SHELF_W }}
      data-testid="demo-shelf"
    >
      {/* The cards scroll; Generate stays in reach below them in a low window. */}
      <div className="-mx-4 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4">
        <header>
          <div className="text-[11px] font-medium uppercase tracking-wide text-ink-4">{t("shelf.title")}</div>
          <div className="mt-1 flex items-baseline gap-2">
            {before && <span className="text-sm text-ink-3">{before}</span>}
            <span
              className={`font-mono text-3xl font-semibold ${unique ? "text-primary" : ""}`}
              data-testid="shelf-count"
            >
              {formatNumber(count)}
            </span>
            {after && <span className="text-sm text-ink-3">{after}</span>}
          </div>
          <div className="font-mono text-xs text-ink-4" data-testid="shelf-formula">
            {formula}
          </div>
        </header>
        {groups.map((g) => {
          const list = cards.filter((c) => c.group === g.id);
          if (list.length === 0) return null;
          return (
            <section key={g.id} className="flex flex-col gap-2">
              <h3 className="text-xs font-medium text-ink-3">{g.title}</h3>
              {list.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  disabled={c.done || busy !== null}
                  onClick={() => onAdd(c.id)}
                  data-testid="shelf-card"
                  data-card={c.id}
                  data-done={c.done ? "true" : undefined}
                  className={`flex items-start gap-3 rounded-md border px-3 py-2 text-left ${
                    c.next ? "border-primary/60" : "border-border"
                  } ${c.done ? "opacity-50" : "hover:bg-muted"} disabled:cursor-default`}
                >
                  <span className="mt-0.5 min-w-8 rounded bg-muted px-1.5 py-0.5 text-center font-mono text-xs">
                    {c.effect}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block text-sm font-medium">{c.title}</span>
                    <span className="block text-xs text-ink-4">{c.desc}</span>
                  </span>
                  <span className="mt-0.5 shrink-0 text-xs" aria-hidden={busy === c.id || c.done ? true : undefined}>
                    {busy === c.id ? (
                      <Loader2 size={14} className="animate-spin" />
                    ) : c.done ? (
                      <Check size={14} className="text-primary" />
                    ) : (
                      <span className={c.next ? "font-semibold text-primary" : "text-ink-3"}>{t("shelf.add")}</span>
                    )}
                  </span>
                </button>
              ))}
            </section>
          );
        })}
      </div>
      <footer className="mt-4 flex flex-col gap-2">
        <Button variant="primary" disabled={!canGenerate || running} onClick={onGenerate} data-testid="shelf-generate">
          {running && <Loader2 size={14} className="mr-1.5 inline animate-spin" />}
          {tn("shelf.generate", count, { count: formatNumber(count) })}
        </Button>
        <button type="button" onClick={onSkip} className="text-xs text-ink-3 hover:text-foreground">
          {t("shelf.skip")}
        </button>
      </footer>
    </aside>
  );
}

export const REVIEW_PAGE = "https://montavo.app/review";

export function ReviewPrompt({ open, onSend, onLater }: { open: boolean; onSend: () => void; onLater: () => void }) {
  useI18n();
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onLater()}
      title={
        <span className="flex flex-col gap-1">
          <span className="text-[11px] font-medium uppercase tracking-wide text-ink-4">{t("rate.eyebrow")}</span>
          <span className="flex items-center gap-2">
            <Star size={16} className="fill-primary text-primary" aria-hidden />
            {t("rate.title")}
          </span>
        </span>
      }
      description={t("rate.body")}
      actions={
        <>
          <Button variant="ghost" onClick={onLater}>
            {t("rate.later")}
          </Button>
          <Button variant="primary" onClick={onSend}>
            <Star size={13} className="mr-1.5 inline" aria-hidden />
            {t("rate.send")}
            <ExternalLink size={13} className="ml-1.5 inline" aria-hidden />
          </Button>
        </>
      }
    >
      <p className="mt-3 font-mono text-[11px] text-ink-4" data-testid="review-page">
        {REVIEW_PAGE}
      </p>
    </Modal>
  );
}
