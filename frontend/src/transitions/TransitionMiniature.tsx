// The animated picture of a transition kind: tile A hands over to tile B. The
// style sheet stops every animation under the reduced-motion preference.
import type { TransitionKind } from "../project/types";

export function TransitionMiniature({
  kind,
  letters = false,
  className = "h-5 w-8",
}: {
  kind: TransitionKind;
  letters?: boolean;
  className?: string;
}) {
  const letter = "grid place-items-center text-[9px] font-semibold text-white/90";
  return (
    <span aria-hidden className={`tx tx-${kind} inline-block shrink-0 rounded-[3px] ${className}`} data-kind={kind}>
      <span className={`tx-a ${letters ? letter : ""}`}>{letters ? "A" : null}</span>
      {(kind === "dip_black" || kind === "dip_white") && <span className="tx-k" />}
      <span className={`tx-b ${letters ? letter : ""}`}>{letters ? "B" : null}</span>
    </span>
  );
}
