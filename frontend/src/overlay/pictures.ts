// The pictures a render job carries that the window draws: overlays and captions.
import type { JobPictures } from "../generation/job";
import { rasterizeCaptions } from "../captions/draw";
import { rasterizeOverlays } from "./raster";

export const windowPictures: JobPictures = {
  overlays: (sections, settings) => rasterizeOverlays(sections, settings.target_width, settings.target_height),
  captions: (sections, settings) =>
    rasterizeCaptions(sections, settings.captions, settings.target_width, settings.target_height),
};
