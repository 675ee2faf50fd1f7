// One text layer drawn over a picture: the overlay editor's stage and the clip
// preview's variation example both draw through here, so the two cannot drift
// apart, and the geometry is the render pictures'.
import type { CSSProperties, PointerEvent as ReactPointerEvent } from "react";
import type { TextLayer } from "../project/types";
import { overlayFont } from "./layers";
import { BOX_FILL, SHADOW_COLOR, STROKE_COLOR } from "./raster";
import { px } from "./text";

/** Block styles of a layer on a stage, the same geometry as the render pictures. */
export function previewStyle(layer: TextLayer, stage: { width: number; height: number }) {
  const k = Math.min(stage.width, stage.height) / 1080;
  const f = layer.size * k;
  const shift = layer.align === "left" ? "0" : layer.align === "right" ? "-100%" : "-50%";
  const font = overlayFont(layer);
  const effects = !layer.box;
  const block: CSSProperties = {
    position: "absolute",
    left: `${layer.x}%`,
    top: `${layer.y}%`,
    transformOrigin: "0 0",
    transform: `rotate(${layer.rotation}deg) translate(${shift}, -50%)`,
    fontFamily: font.css,
    fontWeight: layer.weight,
    fontSize: px(f),
    lineHeight: font.lineFactor,
    letterSpacing: px(layer.tracking * k),
    color: layer.color,
    opacity: layer.opacity / 100,
    whiteSpace: "pre",
    textAlign: layer.align,
    cursor: "move",
    touchAction: "none",
    userSelect: "none",
  };
  if (effects && layer.shadow) block.textShadow = `0 ${px(0.03 * f)} ${px(0.12 * f)} ${SHADOW_COLOR}`;
  if (effects && layer.stroke) {
    (block as Record<string, unknown>).WebkitTextStroke = `${px(0.08 * f)} ${STROKE_COLOR}`;
    (block as Record<string, unknown>).paintOrder = "stroke fill";
  }
  const pad = 0.2 * f;
  const line: CSSProperties = { padding: px(pad), background: BOX_FILL };
  return { block, line, pad };
}

/** A layer on a stage of `stage` pixels; the editor passes the selection and its pointer handlers. */
export function LayerView({
  layer,
  stage,
  selected = false,
  ...pointer
}: {
  layer: TextLayer;
  stage: { width: number; height: number };
  selected?: boolean;
  onPointerDown?: (e: ReactPointerEvent) => void;
  onPointerMove?: (e: ReactPointerEvent) => void;
  onPointerUp?: () => void;
  onPointerCancel?: () => void;
}) {
  const { block, line, pad } = previewStyle(layer, stage);
  const outline: CSSProperties = selected ? { outline: "1px dashed rgba(232,123,53,0.9)", outlineOffset: 2 } : {};
  const lines = layer.text.split("\n");
  return (
    <div data-testid="overlay-layer" data-layer-id={layer.id} style={{ ...block, ...outline }} {...pointer}>
      {layer.box ? (
        <div
          style={{
            display: "flex",
            flexDirection: "column",
            alignItems: layer.align === "left" ? "flex-start" : layer.align === "right" ? "flex-end" : "center",
          }}
        >
          {lines.map((l, i) => (
            <div key={i} style={{ ...line, marginTop: i > 0 ? px(-2 * pad) : undefined }}>
              {l || " "}
            </div>
          ))}
        </div>
      ) : (
        layer.text || " "
      )}
    </div>
  );
}
