import { forwardRef, type ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "outline";

const base =
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors " +
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-40";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-primary text-primary-foreground hover:bg-primary-soft",
  secondary: "bg-secondary text-foreground hover:bg-white/10",
  ghost: "text-ink-2 hover:bg-muted hover:text-foreground",
  danger: "bg-destructive text-primary-foreground hover:opacity-90",
  outline: "border border-border text-ink-2 hover:bg-muted hover:text-foreground",
};

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: "sm" | "md" };

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", className = "", type = "button", ...rest },
  ref,
) {
  const pad = size === "sm" ? "h-7 px-2.5 text-xs" : "h-9 px-3.5";
  return <button ref={ref} type={type} className={`${base} ${variants[variant]} ${pad} ${className}`} {...rest} />;
});

/** A choice among a few values: marked with aria-pressed when chosen. */
export function ChoiceButton({
  selected,
  className = "",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { selected: boolean }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={
        "h-9 rounded-md border px-3 text-sm transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring " +
        (selected ? "border-primary bg-primary/10 text-foreground" : "border-border text-ink-3 hover:bg-muted hover:text-foreground") +
        " " +
        className
      }
      {...rest}
    />
  );
}
