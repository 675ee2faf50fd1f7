// The videos wall and the first-batch dialog: rendered files playing side by side,
// with what makes each one different on hover.
import * as RD from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { t, tn } from "../i18n";
import { convertFileSrc } from "../platform";
import type { CombinationRecord, CompletePayload } from "../generation/records";
import { fileStem } from "../generation/names";
import { estimateText } from "../generation/report";
import type { Uniqueness } from "../project/types";
import { Modal } from "../ui/Dialog";
import { Button } from "../ui/Button";
import { hoverLineCount, treatmentLines, wallColumns, wallRecords } from "./treatments";

function Clip({ path, className = "" }: { path: string; className?: string }) {
  return (
    <video
      src={convertFileSrc(path)}
      muted
      loop
      autoPlay
      playsInline
      preload="metadata"
      className={`h-full w-full object-cover ${className}`}
    />
  );
}

function useWindowWidth() {
  const [w, setW] = useState(() => (typeof window === "undefined" ? 1280 : window.innerWidth));
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

export function VideosWall({
  open,
  records,
  more,
  uniqueness,
  aspect,
  onClose,
}: {
  open: boolean;
  records: CombinationRecord[];
  more: { count: number; onRender: () => void } | null;
  uniqueness: Uniqueness | null;
  aspect: number;
  onClose: () => void;
}) {
  const width = useWindowWidth();
  const shown = useMemo(() => wallRecords(records), [records]);
  const entries = useMemo(() => shown.map((r) => treatmentLines(r, uniqueness)), [shown, uniqueness]);
  const columns = wallColumns(aspect, width, entries.map(hoverLineCount));
  return (
    <RD.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <RD.Portal>
        <RD.Overlay className="fixed inset-0 z-40 bg-black/70 backdrop-blur-sm" />
        <RD.Content
          className="fixed inset-0 z-40 grid place-items-center overflow-y-auto p-6 focus:outline-none"
          onPointerDown={(e) => e.target === e.currentTarget && onClose()}
          data-testid="videos-wall"
        >
          <div className="w-full max-w-[820px] rounded-xl border border-border bg-popover p-5 shadow-2xl">
            <div className="mb-4 flex items-center gap-3">
              <RD.Title className="text-base font-semibold">{tn("bottom.generated", records.length)}</RD.Title>
              <RD.Description className="sr-only">{tn("bottom.generated", records.length)}</RD.Description>
              {more && (
                <>
                  <span className="rounded-full bg-muted px-2.5 py-0.5 text-xs text-ink-3">{tn("wall.notRendered", more.count)}</span>
                  <Button size="sm" variant="primary" onClick={more.onRender}>
                    {t("wall.renderRest")}
                  </Button>
                </>
              )}
              <RD.Close asChild>
                <button type="button" title={t("wall.close")} aria-label={t("wall.close")} className="ml-auto text-ink-4 hover:text-foreground">
                  <X size={16} />
                </button>
              </RD.Close>
            </div>
            <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
              {shown.map((r, i) => (
                <div
                  key={r.filepath}
                  className="group relative overflow-hidden rounded-md bg-black ring-primary hover:ring-2"
                  style={{ aspectRatio: String(aspect) }}
                  data-testid="wall-tile"
                >
                  <Clip path={r.filepath} />
                  <div className="pointer-events-none absolute inset-0 hidden flex-col justify-end bg-gradient-to-t from-black/90 via-black/50 to-transparent p-2 text-[10px] leading-3 text-white group-hover:flex">
                    <span className="mb-0.5 truncate font-medium">{fileStem(r.filename)}</span>
                    {entries[i].length === 0 ? (
                      <span className="text-white/70">{t("treat.none")}</span>
                    ) : (
                      entries[i].map((e, k) => (
                        <div key={k}>
                          {entries[i].length > 1 && <span className="uppercase text-white/50">{e.name}</span>}
                          {e.lines.map((l, j) => (
                            <div key={j} className="truncate text-white/85">
                              {l}
                            </div>
                          ))}
                        </div>
                      ))
                    )}
                  </div>
                </div>
              ))}
            </div>
            <p className="mt-4 text-xs text-ink-4">{uniqueness?.enabled ? t("wall.hint") : t("wall.off")}</p>
          </div>
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}

export function FirstBatchDialog({
  result,
  sourceClips,
  lastRunSecs,
  aspect,
  onKeep,
  onShow,
}: {
  result: CompletePayload | null;
  sourceClips: number;
  lastRunSecs: number;
  aspect: number;
  onKeep: () => void;
  onShow: () => void;
}) {
  const records = result ? [...result.records].sort((a, b) => a.filename.localeCompare(b.filename)) : [];
  const remaining = result?.remaining_count ?? 0;
  const estimate = estimateText(lastRunSecs, remaining);
  return (
    <Modal
      open={result !== null}
      onOpenChange={(o) => !o && onShow()}
      width="max-w-[540px]"
      title={
        <>
          <span className="block font-mono text-[10px] uppercase tracking-wider text-primary">
            {t("batch.eyebrow", { count: records.length, total: records.length + remaining })}
          </span>
          {tn("batch.title", records.length)}
        </>
      }
      description={tn("batch.sub", remaining, { sources: sourceClips })}
      actions={
        <>
          <Button variant="primary" onClick={onKeep}>
            {tn("batch.keep", remaining)}
          </Button>
          {estimate && <span className="self-center text-xs text-ink-4">{estimate}</span>}
          <Button onClick={onShow}>{t("batch.show")}</Button>
        </>
      }
    >
      <div className="mt-4 flex gap-2" data-testid="first-batch">
        {records.map((r) => (
          <div key={r.filepath} className="w-[104px] overflow-hidden rounded bg-black" style={{ aspectRatio: String(aspect) }}>
            <Clip path={r.filepath} />
          </div>
        ))}
      </div>
    </Modal>
  );
}
