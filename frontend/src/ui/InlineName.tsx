// A name shown as a button that turns into a field on click: Enter or leaving the
// field commits the trimmed text (an empty or unchanged one is dropped), Escape cancels.
import { useRef, useState } from "react";

export function InlineName({
  name,
  label,
  onRename,
  buttonClassName,
  inputClassName,
}: {
  name: string;
  /** The button's title and the field's accessible name. */
  label: string;
  onRename: (name: string) => void;
  buttonClassName: string;
  inputClassName: string;
}) {
  const [editing, setEditing] = useState(false);
  const cancelled = useRef(false);
  if (!editing) {
    return (
      <button
        type="button"
        title={label}
        onClick={() => {
          cancelled.current = false;
          setEditing(true);
        }}
        className={buttonClassName}
      >
        {name}
      </button>
    );
  }
  const commit = (text: string) => {
    setEditing(false);
    if (cancelled.current) return;
    const trimmed = text.trim();
    if (trimmed && trimmed !== name) onRename(trimmed);
  };
  return (
    <input
      autoFocus
      defaultValue={name}
      aria-label={label}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit(e.currentTarget.value);
        else if (e.key === "Escape") {
          cancelled.current = true;
          setEditing(false);
        }
      }}
      onBlur={(e) => commit(e.currentTarget.value)}
      className={inputClassName}
    />
  );
}
