import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCALE_STORAGE_KEY, getLocale, initLocale, setLocale, t, tn } from ".";

function preferLanguages(list: string[] | undefined, single?: string) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(list as readonly string[]);
  vi.spyOn(navigator, "language", "get").mockReturnValue(single as string);
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  setLocale("en");
});

describe("choice of the language at load", () => {
  it.each<[string, string | null, string[] | undefined, string | undefined, string]>([
    ["stored pt-BR on an English system", "pt-BR", ["en-US"], "en-US", "pt-BR"],
    ["stored en on a Portuguese system", "en", ["pt-BR"], "pt-BR", "en"],
    ["any Portuguese entry, not only the first", null, ["en-US", "pt-PT"], "en-US", "pt-BR"],
    ["no Portuguese entry", null, ["en-GB", "de"], "en-GB", "en"],
    ["a single language without a list", null, [], "PT", "pt-BR"],
    ["an unknown stored value is ignored", "fr", ["de"], "de", "en"],
  ])("%s", (_, stored, languages, single, expected) => {
    if (stored) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    preferLanguages(languages, single);
    expect(initLocale()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe(stored);
  });

  it("stores only on a switch, and not for the language in use", () => {
    preferLanguages(["en-US"], "en-US");
    initLocale();
    setLocale("en");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBeNull();
    setLocale("pt-BR");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("pt-BR");
    expect(getLocale()).toBe("pt-BR");
    expect(document.documentElement.lang).toBe("pt-BR");
  });

  it("still switches when storage refuses the write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    setLocale("pt-BR");
    expect(t("save.stay")).toBe("Ficar");
  });
});

describe("lookup", () => {
  it.each<[string, number, string, string]>([
    ["en", 1, "1 clip", "1 clipe"],
    ["en", 0, "0 clips", "0 clipe"],
    ["en", 2, "2 clips", "2 clipes"],
    ["en", 1_000_000, "1,000,000 clips", "1.000.000 clipes"],
  ])("tn bottom.clips with %s/%d", (_, count, english, portuguese) => {
    setLocale("en");
    expect(tn("bottom.clips", count)).toBe(english);
    setLocale("pt-BR");
    expect(tn("bottom.clips", count)).toBe(portuguese);
  });

  it("formats numeric values for the locale and leaves unknown placeholders", () => {
    setLocale("en");
    expect(t("bottom.failed", { count: 1234 })).toBe("(1,234 failed)");
    expect(t("app.errorsSome.other", { count: 3 })).toBe("3 of {total} combinations failed.");
    setLocale("pt-BR");
    expect(t("bottom.failed", { count: 1234 })).toBe("(1.234 com falha)");
  });

  it("returns the text with its placeholders when no values are given", () => {
    setLocale("en");
    expect(t("settings.namingInvalid")).toBe("Pattern must include {index} so each output file gets a unique name.");
    expect(t("settings.namingTemplateHint")).toContain("{sections}");
  });

  it("lets a given count replace the automatic one and falls back to the key", () => {
    setLocale("en");
    expect(tn("projects.cardClips", 2, { count: "two" })).toBe("two clips");
    expect(t("no.suchKey")).toBe("no.suchKey");
  });
});
