// The installed-font picker: the machine's families from `list_system_fonts`,
// asked for once per page life (a failed scan is asked for again next time).
import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { errorText, invoke } from "../platform";
import type { SystemFontFamily } from "../project/types";
import { cleanFamilyName } from "./text";

let scan: Promise<SystemFontFamily[]> | null = null;

/** The installed families; one scan for the page, again after a failure. */
export function systemFonts(): Promise<SystemFontFamily[]> {
  if (!scan) {
    scan = invoke<SystemFontFamily[]>("list_system_fonts");
    scan.catch(() => {
      scan = null;
    });
  }
  return scan;
}

/** Forgets the scan (tests). */
export function resetSystemFonts(): void {
  scan = null;
}

/** Families whose name contains the trimmed query, ignoring case. */
export function matchFonts(fonts: SystemFontFamily[], query: string): SystemFontFamily[] {
  const q = query.trim().toLowerCase();
  return q ? fonts.filter((f) => f.family.toLowerCase().includes(q)) : fonts;
}

const face = (f: SystemFontFamily) => `"${cleanFamilyName(f.family)}", sans-serif`;

export function FontPicker({ value, onPick }: { value: SystemFontFamily | null; onPick: (f: SystemFontFamily) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [fonts, setFonts] = useState<SystemFontFamily[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setError(null);
    systemFonts().then(
      (f) => live && setFonts(f),
      (err) => live && setError(errorText(err)),
    );
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", away);
    return () => {
      live = false;
      document.removeEventListener("pointerdown", away);
    };
  }, [open]);

  const shown = fonts ? matchFonts(fonts, query) : [];
  const pick = (f: SystemFontFamily) => {
    onPick(f);
    setOpen(false);
    setQuery("");
  };

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        title={t("fonts.choose")}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={
          "flex h-9 w-full items-center justify-between gap-2 rounded-md border px-3 text-sm " +
          (value ? "border-primary bg-primary/10 text-foreground" : "border-border text-ink-3 hover:bg-muted")
        }
      >
        <span className="truncate" style={value ? { fontFamily: face(value) } : undefined}>
          {value ? value.family : t("fonts.installed")}
        </span>
        <ChevronDown size={14} />
      </button>
      {open && (
        <div
          data-testid="font-list"
          className="absolute left-0 right-0 z-50 mt-1 flex w-[300px] flex-col rounded-md border border-border bg-popover p-2 shadow-xl"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              setOpen(false);
            }
          }}
        >
          <input
            autoFocus
            value={query}
            placeholder={t("fonts.search")}
            aria-label={t("fonts.search")}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && shown[0]) pick(shown[0]);
            }}
            className="mb-2 h-8 rounded border border-input bg-background px-2 text-sm"
          />
          <div className="max-h-64 overflow-y-auto">
            {error !== null ? (
              <p className="p-2 text-xs text-destructive">{error}</p>
            ) : fonts === null ? (
              <p className="p-2 text-xs text-ink-3">{t("fonts.scanning")}</p>
            ) : shown.length === 0 ? (
              <p className="p-2 text-xs text-ink-3">{t("fonts.noMatch")}</p>
            ) : (
              shown.map((f) => (
                <button
                  key={f.family}
                  type="button"
                  role="option"
                  aria-selected={value?.family === f.family}
                  onClick={() => pick(f)}
                  className="flex w-full items-center justify-between gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted"
                >
                  <span className="truncate" style={{ fontFamily: face(f) }}>
                    {f.family}
                  </span>
                  <span className="shrink-0 text-xs text-ink-4">
                    {f.weights.length > 1 ? t("fonts.weights", { count: f.weights.length }) : (f.weights[0] ?? "")}
                  </span>
                </button>
              ))
            )}
          </div>
          <p className="mt-2 border-t border-border pt-2 text-[11px] leading-snug text-ink-4">{t("fonts.note")}</p>
        </div>
      )}
    </div>
  );
}
