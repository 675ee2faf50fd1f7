// The pictures a render job carries that the window draws: the overlays now, the
// captions once they are drawn here too.
import { noPictures, type JobPictures } from "../generation/job";
import { rasterizeOverlays } from "./raster";

export const windowPictures: JobPictures = {
  overlays: (sections, settings) => rasterizeOverlays(sections, settings.target_width, settings.target_height),
  captions: noPictures.captions,
};
