// The board's "Split a recording…": choosing and probing the recording, the editor,
// and the notice with Undo once the clips are made.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { t } from "../i18n";
import { dialog, errorText } from "../platform";
import type { ProjectModel } from "../project/projectModel";
import { SplitEditor, splitNotice } from "./SplitEditor";
import type { SplitOutcome, SplitSource } from "./split";

const NOTICE_MS = 6000;

export function useSplitRecording(m: ProjectModel) {
  const [open, setOpen] = useState<{ source: SplitSource; sectionId: string | null } | null>(null);
  const [done, setDone] = useState<SplitOutcome | null>(null);

  useEffect(() => {
    if (!done) return;
    const timer = setTimeout(() => setDone(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [done]);

  const start = async (sectionId: string | null) => {
    let source: SplitSource | null;
    try {
      source = await m.pickRecording();
    } catch (err) {
      await dialog.message(t("split.readFailed", { error: errorText(err) }), { kind: "error" }).catch(() => {});
      return;
    }
    if (source) setOpen({ source, sectionId });
  };

  const view = (
    <>
      {open && (
        <SplitEditor
          source={open.source}
          sections={m.sections}
          startSectionId={open.sectionId}
          onCancel={() => setOpen(null)}
          onMake={(parts, created) => {
            setOpen(null);
            void m
              .applySplitRecording(open.source, parts, created)
              .then(setDone)
              .catch((err) => console.warn("Couldn't split the recording:", err));
          }}
        />
      )}
      {done && (
        <div
          role="status"
          data-testid="split-notice"
          className="fixed bottom-16 left-1/2 z-30 flex -translate-x-1/2 items-center gap-3 rounded-lg bg-card px-4 py-2 text-xs shadow-lg"
        >
          <span>{splitNotice(done)}</span>
          <button
            type="button"
            className="font-medium text-primary hover:underline"
            onClick={() => {
              m.undoSplitRecording(done);
              setDone(null);
            }}
          >
            {t("split.undo")}
          </button>
          <button type="button" aria-label={t("common.dismiss")} title={t("common.dismiss")} onClick={() => setDone(null)}>
            <X size={12} />
          </button>
        </div>
      )}
    </>
  );
  return { start, view };
}
