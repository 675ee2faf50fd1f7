import { describe, expect, it } from "vitest";
import table from "../../../native/tests/data/overlay_keys.json";
import { buildGenerateConfig, noPictures } from "../generation/job";
import { clip, section, settings } from "../plan/fixtures";
import { newTextLayer, newVariant } from "./layers";
import { rasterizeOverlays } from "./raster";

describe("the render job with the window's overlay pictures", () => {
  it("sends the render's job fields and a picture for every key at the output size", async () => {
    const sizes: string[] = [];
    const sections = [
      section("Hook", [clip("a", { text_variants: [newVariant(1), newVariant(2, [newTextLayer("B")])] }), clip("b")]),
      section("Body", [clip("c")]),
    ];
    const config = await buildGenerateConfig(sections, settings({ target_width: 720, target_height: 1280 }), {
      ...noPictures,
      overlays: (s, st) =>
        rasterizeOverlays(s, st.target_width, st.target_height, async (layers, W, H) => {
          sizes.push(`${W}x${H}`);
          return `png:${layers.map((l) => l.text).join("|")}`;
        }),
    });
    const fields = table.job_fields;
    const keys = Object.keys(config);
    for (const f of fields.sent) expect(keys).toContain(f);
    for (const k of keys) expect([...fields.sent, ...fields.optional]).toContain(k);
    expect(config.overlay_images).toEqual({ s0_c0_v0_svx: "png:Your hook goes here", s0_c0_v1_svx: "png:B" });
    expect(sizes).toEqual(["720x1280", "720x1280"]);
  });
});
