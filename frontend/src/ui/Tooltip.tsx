import * as RT from "@radix-ui/react-tooltip";
import type { ReactNode } from "react";

export const TooltipProvider = RT.Provider;

export function Tip({ content, children }: { content: ReactNode; children: ReactNode }) {
  if (content === null || content === undefined || content === "") return <>{children}</>;
  return (
    <RT.Root>
      <RT.Trigger asChild>{children}</RT.Trigger>
      <RT.Portal>
        <RT.Content
          sideOffset={6}
          className="z-[60] max-w-xs rounded-md border border-border bg-popover px-2.5 py-1.5 text-xs text-ink-2 shadow-lg"
        >
          {content}
        </RT.Content>
      </RT.Portal>
    </RT.Root>
  );
}
