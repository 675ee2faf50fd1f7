import { describe, expect, it } from "vitest";
import { en } from "./en";
import { ptBR } from "./pt-BR";

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

describe("catalogues", () => {
  const enKeys = Object.keys(en);
  const ptKeys = Object.keys(ptBR);

  it("hold the same keys", () => {
    expect(ptKeys.filter((k) => !(k in en))).toEqual([]);
    expect(enKeys.filter((k) => !(k in ptBR))).toEqual([]);
  });

  it("use the same placeholders in both languages", () => {
    const differing = enKeys.filter(
      (k) => placeholders(en[k as keyof typeof en]).join() !== placeholders((ptBR as Record<string, string>)[k] ?? "").join(),
    );
    expect(differing).toEqual([]);
  });

  it("have no empty text and keys of the group.name form", () => {
    for (const [k, v] of [...Object.entries(en), ...Object.entries(ptBR)]) {
      expect(k).toMatch(/^[a-z][A-Za-z]*(\.[a-zA-Z][A-Za-z0-9]*)+$/);
      expect(v.trim(), k).not.toBe("");
    }
  });

  it("keep plural pairs whole", () => {
    const others = enKeys.filter((k) => k.endsWith(".other"));
    expect(others.length).toBeGreaterThan(0);
    for (const k of others) expect(enKeys, k).toContain(k.replace(/\.other$/, ".one"));
  });
});

describe("keys used in the code", () => {
  // Every literal key passed to t()/tn() must be in the catalogue.
  const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
    query: "?raw",
    import: "default",
    eager: true,
  });

  it("exist in the English catalogue", () => {
    const unknown: string[] = [];
    let seen = 0;
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/\b(tn?)\(\s*"([a-z][\w.]*)"/g)) {
        seen++;
        const key = m[1] === "tn" ? `${m[2]}.other` : m[2];
        if (!(key in en)) unknown.push(`${file}: ${m[2]}`);
      }
    }
    expect(seen).toBeGreaterThan(50);
    expect(unknown).toEqual([]);
  });
});
