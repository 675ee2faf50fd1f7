import type { ProjectDocument } from "../project/types";

/** One stored project as the library lists it. */
export type ProjectEntry = {
  id: string;
  dir: string;
  name: string;
  created_at: string;
  updated_at: string;
  opened_at: string;
  section_count: number;
  clip_count: number;
  combination_count: number;
  cover_source: string | null;
  cover: string | null;
  unreadable: boolean;
};

export type OpenedProject = { project: ProjectDocument; restored: boolean };

export type MetaUpdate = {
  name: string;
  section_count: number;
  clip_count: number;
  combination_count: number;
  edited: boolean;
  cover_source: string | null;
};
