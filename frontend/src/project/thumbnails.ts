// Clip thumbnails live in one fixed folder under /tmp. Ids arrive verbatim from
// imported documents, so the file name is built only from characters that are
// safe in a name: anything else is percent-encoded, "%" included, which keeps
// the mapping one-to-one and makes "../x" a plain name inside the folder.

import { convertFileSrc } from "../platform";

export const THUMBNAIL_DIR = "/tmp/montavo_thumbnails";

const SAFE = /[A-Za-z0-9_-]/;
const MAX_STEM = 180;

function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function thumbnailStem(id: string): string {
  let out = "";
  for (const ch of id) {
    if (SAFE.test(ch)) {
      out += ch;
      continue;
    }
    for (const b of new TextEncoder().encode(ch)) out += "%" + b.toString(16).toUpperCase().padStart(2, "0");
  }
  if (out === "") out = "%";
  // Names are limited to 255 bytes; a very long id keeps a prefix and a digest.
  if (out.length > MAX_STEM) out = out.slice(0, MAX_STEM - 9) + "~" + fnv1a(id);
  return out;
}

export function thumbnailPath(clipId: string): string {
  return `${THUMBNAIL_DIR}/${thumbnailStem(clipId)}.jpg`;
}

// A thumbnail made again where a missing one was named (the temp folder was
// emptied) gets a new address: the picture that failed to load from the old
// one would otherwise stay on the card.
const remade = new Map<string, number>();

export function thumbnailRemade(path: string): void {
  remade.set(path, (remade.get(path) ?? 0) + 1);
}

export function thumbnailSrc(path: string): string {
  const n = remade.get(path);
  return convertFileSrc(path) + (n ? `?v=${n}` : "");
}
