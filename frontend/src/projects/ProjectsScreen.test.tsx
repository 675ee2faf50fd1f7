import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectEntry } from "../autosave/types";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { entry, uuid } from "../test/library";
import { TooltipProvider } from "../ui/Tooltip";
import { drawnCover, relativeTime } from "./cards";
import { ProjectsScreen, type ProjectsScreenProps } from "./ProjectsScreen";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

function show(entries: ProjectEntry[], over: Partial<ProjectsScreenProps> = {}) {
  const props: ProjectsScreenProps = {
    entries,
    onOpen: vi.fn(),
    onNew: vi.fn(),
    onOpenFile: vi.fn(),
    onImport: vi.fn(),
    onRename: vi.fn(async () => {}),
    onDuplicate: vi.fn(async () => {}),
    onExport: vi.fn(),
    onDelete: vi.fn(async () => {}),
    onHelp: vi.fn(),
    ...over,
  };
  const view = render(
    <TooltipProvider>
      <ProjectsScreen {...props} />
    </TooltipProvider>,
  );
  rerenders.set(props, view.rerender);
  return props;
}

const rerenders = new Map<ProjectsScreenProps, (ui: ReactElement) => void>();

/** Renders the same screen again with other entries, as a library update does. */
function showAgain(props: ProjectsScreenProps, entries: ProjectEntry[]) {
  rerenders.get(props)!(
    <TooltipProvider>
      <ProjectsScreen {...props} entries={entries} />
    </TooltipProvider>,
  );
}

const many = (n: number) => Array.from({ length: n }, (_, i) => entry(uuid(i + 1), { name: `Project ${i + 1}` }));

describe("projects screen", () => {
  it("shows the search field only above 8 projects", () => {
    show(many(8));
    expect(screen.queryByRole("textbox", { name: "Search projects" })).toBeNull();
  });

  it("searches names case-insensitively and quotes the text as typed", () => {
    show([...many(8), entry(uuid(20), { name: "My Demo reel" }), entry(uuid(21), { name: "demo 2" })]);
    const field = screen.getByRole("textbox", { name: "Search projects" });
    fireEvent.change(field, { target: { value: "  DEMO " } });
    const cards = screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? "");
    expect(cards.filter((l) => l.startsWith("Open "))).toEqual([
      "Open My Demo reel",
      "Open demo 2",
    ]);
    fireEvent.change(field, { target: { value: " zzz " } });
    expect(screen.getByText("No project matches “ zzz ”.")).toBeTruthy();
  });

  it("counts only readable projects and offers only Delete on an unreadable one", () => {
    show([entry(uuid(1), { name: "A" }), entry(uuid(2), { name: "B" }), entry(uuid(3), { name: "", unreadable: true })]);
    expect(screen.getByText("2 projects · saved as you work")).toBeTruthy();
    expect(screen.getByText("Untitled")).toBeTruthy();
    expect(screen.getByText("Can't open this project")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open " })).toBeNull();
  });

  it("shows the empty state without the header row", () => {
    const props = show([]);
    expect(screen.getByText("Your projects live here")).toBeTruthy();
    expect(screen.getByText("Or drop a .vcproj file here")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "New project" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Open from file…" }));
    expect(props.onOpenFile).toHaveBeenCalled();
  });

  it("writes the card line from the counts", () => {
    show([
      entry(uuid(1), { name: "Empty", section_count: 1, clip_count: 0 }),
      entry(uuid(2), { name: "Full", section_count: 3, clip_count: 7, combination_count: 1 }),
    ]);
    expect(within(screen.getByRole("button", { name: "Open Empty" })).getByText("1 section · no clips yet")).toBeTruthy();
    expect(within(screen.getByRole("button", { name: "Open Full" })).getByText("7 clips · 1 video")).toBeTruthy();
  });

  it("draws boxes or tiles when there is no cover, and falls back when the picture fails", () => {
    show([entry(uuid(1), { name: "Pic", cover: "/d/cover.jpg", cover_source: "/a.mp4|1.5", clip_count: 2, section_count: 1 })]);
    const img = screen.getByRole("button", { name: "Open Pic" }).querySelector("img")!;
    expect(img.getAttribute("src")).toBe(fake.convertFileSrc("/d/cover.jpg") + "?v=%2Fa.mp4%7C1.5");
    fireEvent.error(img);
    expect(screen.getByTestId("drawn-cover").querySelectorAll("[data-kind=tile]")).toHaveLength(2);
  });

  it("keeps the drawn cover for the card's life once its picture failed", () => {
    const props = show([entry(uuid(1), { name: "Pic", cover: "/d/cover.jpg", cover_source: "/a.mp4|1.5", clip_count: 2, section_count: 1 })]);
    fireEvent.error(screen.getByRole("button", { name: "Open Pic" }).querySelector("img")!);
    expect(screen.getByTestId("drawn-cover")).toBeTruthy();
    // Autosave made the cover again from another clip: the card still draws its tiles.
    const remade = entry(uuid(1), { name: "Pic", cover: "/d/cover.jpg", cover_source: "/b.mp4|0", clip_count: 2, section_count: 1 });
    showAgain(props, [remade]);
    expect(screen.getByRole("button", { name: "Open Pic" }).querySelector("img")).toBeNull();
    expect(screen.getByTestId("drawn-cover").querySelectorAll("[data-kind=tile]")).toHaveLength(2);
  });

  it.each([
    [{ clip_count: 0, section_count: 0 }, "empty", 3],
    [{ clip_count: 0, section_count: 9 }, "empty", 4],
    [{ clip_count: 3, section_count: 6 }, "tiles", 4],
    [{ clip_count: 3, section_count: 1 }, "tiles", 2],
  ])("a card with %j draws %s ×%d", (counts, kind, n) => {
    const c = drawnCover({ id: uuid(1), ...counts });
    expect(c.kind).toBe(kind);
    expect(c.kind === "empty" ? c.boxes : c.kind === "tiles" ? c.gradients.length : 0).toBe(n);
  });

  it("colours the tiles from the id", () => {
    const c = drawnCover({ id: "ab", section_count: 2, clip_count: 1 });
    // h = ((0·31 + 97)·31 + 98) mod 360 = 225; tile 1 uses u = 248.
    expect(c.kind === "tiles" && c.gradients).toEqual([
      "linear-gradient(165deg, hsl(225, 40%, 30%), hsl(265, 32%, 12%))",
      "linear-gradient(165deg, hsl(248, 40%, 27%), hsl(288, 32%, 14%))",
    ]);
  });

  it("imports dropped project files only, whatever their case", async () => {
    const props = show(many(1));
    await act(async () => {});
    act(() => fake.emitDragDrop({ type: "enter", paths: ["/p/a.png"], position: { x: 0, y: 0 } }));
    expect(screen.queryByText("Drop to add your projects")).toBeNull();
    act(() => fake.emitDragDrop({ type: "drop", paths: ["/p/a.png"], position: { x: 0, y: 0 } }));
    expect(props.onImport).not.toHaveBeenCalled();
    act(() => fake.emitDragDrop({ type: "enter", paths: ["/p/a.png", "/p/B.VCPROJ"], position: { x: 0, y: 0 } }));
    expect(screen.getByText("Drop to add your projects")).toBeTruthy();
    act(() => fake.emitDragDrop({ type: "drop", paths: ["/p/a.png", "/p/B.VCPROJ"], position: { x: 0, y: 0 } }));
    expect(screen.queryByText("Drop to add your projects")).toBeNull();
    expect(props.onImport).toHaveBeenCalledWith(["/p/B.VCPROJ"]);
  });

  it("offers Delete for good when the Trash refuses", async () => {
    const onDelete = vi.fn(async (_id: string, permanent: boolean) => {
      if (!permanent) throw "Couldn't move the project to the Trash: no trash";
    });
    show([entry(uuid(1), { name: "Old", unreadable: true })], { onDelete });
    fireEvent.click(screen.getByRole("button", { name: "Delete…" }));
    expect(await screen.findByText("Delete “Old”?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Move to Trash" }));
    expect(await screen.findByText("Couldn't move it to the Trash")).toBeTruthy();
    expect(screen.getByText("Couldn't move the project to the Trash: no trash")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete for good" }));
    await waitFor(() => expect(onDelete).toHaveBeenLastCalledWith(uuid(1), true));
  });
});

describe("relative times", () => {
  const now = Date.parse("2026-12-21T12:00:00Z");
  it.each([
    ["2026-12-21T12:00:30Z", "en", "just now"],
    ["2026-12-21T11:59:10Z", "en", "just now"],
    ["2026-12-21T11:55:00Z", "en", "5 minutes ago"],
    ["2026-12-21T10:30:00Z", "en", "1 hour ago"],
    ["2026-12-20T12:00:00Z", "en", "yesterday"],
    ["2026-12-01T12:00:00Z", "en", "Dec 1"],
    ["2025-03-04T12:00:00Z", "en", "Mar 4, 2025"],
    ["not a time", "en", ""],
  ])("%s reads %j", (ts, locale, text) => {
    setLocale(locale as "en");
    expect(relativeTime(ts, now, locale)).toBe(text);
  });

  it("follows the language", () => {
    setLocale("pt-BR");
    expect(relativeTime("2026-12-20T12:00:00Z", now, "pt-BR")).toBe("ontem");
    expect(relativeTime("2026-12-21T12:00:10Z", now, "pt-BR")).toBe("agora mesmo");
  });
});

describe("renaming a card", () => {
  it("stores a changed trimmed name once and ignores the same name", async () => {
    const onRename = vi.fn(async () => {});
    show([entry(uuid(1), { name: "Reel" })], { onRename });
    const rename = async (text: string, how: "enter" | "blur" | "escape") => {
      fireEvent.pointerDown(screen.getByRole("button", { name: "More actions for Reel" }), { button: 0, ctrlKey: false });
      fireEvent.click(await screen.findByRole("menuitem", { name: "Rename" }));
      const field = (await screen.findByRole("textbox", { name: "Reel" })) as HTMLInputElement;
      fireEvent.change(field, { target: { value: text } });
      if (how === "enter") fireEvent.keyDown(field, { key: "Enter" });
      if (how === "escape") fireEvent.keyDown(field, { key: "Escape" });
      fireEvent.blur(field);
      await waitFor(() => expect(screen.queryByRole("textbox", { name: "Reel" })).toBeNull());
    };
    await rename("  Reel  ", "enter");
    await rename("Other", "escape");
    await rename("  Final cut ", "blur");
    expect(onRename.mock.calls).toEqual([[uuid(1), "Final cut"]]);
  });
});
