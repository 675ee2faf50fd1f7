import * as RD from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

/** A modal dialog on the dark theme: title, body, and an optional row of actions. */
export function Modal({
  open,
  onOpenChange,
  title,
  description,
  children,
  actions,
  width = "max-w-md",
  className = "",
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  width?: string;
  className?: string;
}) {
  return (
    <RD.Root open={open} onOpenChange={onOpenChange}>
      <RD.Portal>
        {/* The overlay centres the dialog: the entrance animation owns the transform. */}
        <RD.Overlay className="fixed inset-0 z-40 grid place-items-center overflow-y-auto bg-black/60 p-4">
        <RD.Content
          className={`mv-pop w-full ${width} rounded-lg border border-border bg-popover p-5 text-popover-foreground shadow-2xl focus:outline-none ${className}`}
        >
          <RD.Title className="text-base font-semibold">{title}</RD.Title>
          {description ? (
            <RD.Description className="mt-2 whitespace-pre-line text-sm text-ink-3">{description}</RD.Description>
          ) : (
            <RD.Description className="sr-only">{typeof title === "string" ? title : ""}</RD.Description>
          )}
          {children}
          {actions ? <div className="mt-5 flex justify-end gap-2">{actions}</div> : null}
        </RD.Content>
        </RD.Overlay>
      </RD.Portal>
    </RD.Root>
  );
}
