// A level in whole percent, 0 to `max`, with its value shown: in one row (label,
// slider, value) as the sound panel lays it out, or stacked (label and value over
// the slider) in a colour of its own, as the music panel does.
export function PercentSlider({
  label,
  value,
  onChange,
  max = 100,
  stacked,
}: {
  label: string;
  value: number;
  onChange: (v: number) => void;
  max?: number;
  /** Stacked, with the value and the slider in this colour. */
  stacked?: { colour: string };
}) {
  const input = (className: string, accentColor?: string) => (
    <input
      type="range"
      min={0}
      max={max}
      step={1}
      value={value}
      aria-label={label}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
      className={className}
      style={accentColor ? { accentColor } : undefined}
    />
  );
  const shown = `${Math.round(value)}%`;
  if (stacked)
    return (
      <label className="flex flex-col gap-1">
        <span className="flex justify-between text-ink-3">
          {label}
          <span className="font-mono" style={{ color: stacked.colour }}>
            {shown}
          </span>
        </span>
        {input("w-full", stacked.colour)}
      </label>
    );
  return (
    <label className="flex items-center gap-2">
      <span className="w-28 text-ink-4">{label}</span>
      {input("flex-1 accent-primary")}
      <span className="w-10 text-right tabular-nums">{shown}</span>
    </label>
  );
}
