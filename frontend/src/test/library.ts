// An in-memory project library answering the library commands on the fake platform.
import type { MetaUpdate, ProjectEntry } from "../autosave/types";
import type { FakePlatform } from "../platform/fake";

export type StoredProject = { entry: ProjectEntry; doc: Record<string, unknown> };

export function uuid(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
}

export function entry(id: string, fields: Partial<ProjectEntry> = {}): ProjectEntry {
  return {
    id,
    dir: `/data/projects/${id}`,
    name: "Project",
    created_at: "2026-12-01T10:00:00Z",
    updated_at: "2026-12-01T10:00:00Z",
    opened_at: "2026-12-01T10:00:00Z",
    section_count: 0,
    clip_count: 0,
    combination_count: 0,
    cover_source: null,
    cover: null,
    unreadable: false,
    ...fields,
  };
}

export function installLibrary(fake: FakePlatform, initial: StoredProject[] = []) {
  const projects = new Map(initial.map((p) => [p.entry.id, p]));
  const writes: { id: string; project: unknown; meta: MetaUpdate }[] = [];
  let reopen: string | null = null;
  let legacy: string | null = null;
  let failWrites = 0;

  fake.handle("migrate_legacy_projects", () => legacy);
  fake.handle("take_reopen_project", () => {
    const r = reopen;
    reopen = null;
    return r;
  });
  fake.handle("set_reopen_project", ({ id }) => {
    reopen = (id as string | null) ?? null;
    return null;
  });
  fake.handle("list_projects", () => [...projects.values()].map((p) => p.entry));
  fake.handle("read_project", ({ id }) => {
    const p = projects.get(id as string);
    if (!p) throw "This project can't be read";
    return { project: structuredClone(p.doc), restored: false };
  });
  fake.handle("write_project", ({ id, project, meta }) => {
    if (failWrites > 0) {
      failWrites--;
      throw "Couldn't write project.vcproj: disk full";
    }
    const m = meta as MetaUpdate;
    writes.push({ id: id as string, project: structuredClone(project), meta: m });
    const old = projects.get(id as string);
    const e = entry(id as string, {
      ...(old?.entry ?? {}),
      name: m.name,
      section_count: m.section_count,
      clip_count: m.clip_count,
      combination_count: m.combination_count,
    });
    projects.set(id as string, { entry: e, doc: structuredClone(project) as Record<string, unknown> });
    return e;
  });
  fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
  fake.handle("set_project_cover", ({ id, source }) => {
    const p = projects.get(id as string)!;
    p.entry = { ...p.entry, cover_source: source as string, cover: `${p.entry.dir}/cover.jpg` };
    return p.entry;
  });
  fake.handle("get_clip_info", ({ path }) => ({ path, duration_secs: 3, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true }));

  return {
    projects,
    writes,
    setReopen: (id: string | null) => (reopen = id),
    setLegacy: (id: string | null) => (legacy = id),
    failNextWrites: (n: number) => (failWrites = n),
    get reopenMarker() {
      return reopen;
    },
  };
}
