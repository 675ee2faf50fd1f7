// The level slider of sections and clips: 0–200 % in steps of 5, a mark at 100 %.
import { t } from "../i18n";
import { LEVEL_STEP, MAX_LEVEL, sliderLevel } from "./levels";

export function LevelSlider({
  value,
  onChange,
  label,
  scale = false,
}: {
  value: number;
  onChange: (level: number) => void;
  label: string;
  scale?: boolean;
}) {
  return (
    <div className="w-full" onPointerDown={(e) => e.stopPropagation()}>
      <div className="relative flex h-5 items-center">
        <span className="pointer-events-none absolute left-1/2 top-1/2 h-3 w-px -translate-x-1/2 -translate-y-1/2 bg-ink-5" />
        <input
          type="range"
          min={0}
          max={MAX_LEVEL}
          step={LEVEL_STEP}
          value={value}
          aria-label={label}
          // Arrow keys move the slider, not the menu around it.
          onKeyDown={(e) => e.stopPropagation()}
          onChange={(e) => onChange(sliderLevel(Number(e.currentTarget.value)))}
          className="relative w-full accent-primary"
        />
      </div>
      {scale && (
        <div className="flex justify-between font-mono text-[9px] text-ink-5">
          <span>{t("clip.mutedMeta")}</span>
          <span>100%</span>
          <span>200%</span>
        </div>
      )}
    </div>
  );
}
