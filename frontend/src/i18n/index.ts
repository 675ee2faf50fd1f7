// Texts in two languages: lookup by key with "{name}" placeholders and CLDR plural
// choice. The catalogues are plain maps; this file is the whole mechanism.
import { useSyncExternalStore } from "react";
import { en, type TextKey } from "./en";
import { ptBR } from "./pt-BR";

export type Locale = "en" | "pt-BR";
export type { TextKey };

export const LOCALES: readonly { id: Locale; label: string; short: string }[] = [
  { id: "en", label: "English", short: "EN" },
  { id: "pt-BR", label: "Português (BR)", short: "PT" },
];

export const LOCALE_STORAGE_KEY = "montavo.locale";

const catalogues: Record<Locale, Record<string, string>> = { en, "pt-BR": ptBR };

export type Values = Record<string, string | number>;

/** Key of a plural pair without its ".one"/".other" ending. */
export type PluralKey = TextKey extends infer K
  ? K extends `${infer B}.other`
    ? B
    : never
  : never;

function storedLocale(): Locale | null {
  try {
    const v = globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY);
    return v === "en" || v === "pt-BR" ? v : null;
  } catch {
    return null;
  }
}

/** The locale at load: the stored choice, else any preferred language starting with "pt". */
export function chooseLocale(): Locale {
  const stored = storedLocale();
  if (stored) return stored;
  const nav = globalThis.navigator;
  const langs = nav?.languages?.length ? nav.languages : nav?.language ? [nav.language] : [];
  return langs.some((l) => l.toLowerCase().startsWith("pt")) ? "pt-BR" : "en";
}

let current: Locale = "en";
const subscribers = new Set<() => void>();

function applyRootLang(id: Locale) {
  if (typeof document !== "undefined") document.documentElement.lang = id;
}

/** Runs the start-up choice again (the front end's load; tests). Stores nothing. */
export function initLocale(): Locale {
  current = chooseLocale();
  applyRootLang(current);
  for (const s of subscribers) s();
  return current;
}

initLocale();

export function getLocale(): Locale {
  return current;
}

export function setLocale(id: Locale): void {
  if (id === current) return;
  current = id;
  try {
    globalThis.localStorage?.setItem(LOCALE_STORAGE_KEY, id);
  } catch {
    // The switch still applies until the page reloads.
  }
  applyRootLang(id);
  for (const s of subscribers) s();
}

export function subscribeLocale(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** A number written with the current locale's grouping and decimal marks. */
export function formatNumber(n: number): string {
  return n.toLocaleString(current);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function t(key: TextKey, values?: Values): string;
export function t(key: string, values?: Values): string;
export function t(key: string, values?: Values): string {
  const text = catalogues[current][key] ?? en[key as TextKey] ?? key;
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const v = values[name];
    return typeof v === "number" ? formatNumber(v) : String(v);
  });
}

const pluralRules = new Map<Locale, Intl.PluralRules>();

export function tn(key: PluralKey, count: number, values?: Values): string;
export function tn(key: string, count: number, values?: Values): string;
export function tn(key: string, count: number, values?: Values): string {
  let rules = pluralRules.get(current);
  if (!rules) {
    rules = new Intl.PluralRules(current);
    pluralRules.set(current, rules);
  }
  const form = rules.select(count) === "one" ? "one" : "other";
  return t(`${key}.${form}`, { count, ...values });
}

export type I18n = {
  locale: Locale;
  setLocale: (id: Locale) => void;
  t: typeof t;
  tn: typeof tn;
};

/** Re-renders the caller whenever the language changes. */
export function useI18n(): I18n {
  const locale = useSyncExternalStore(subscribeLocale, getLocale, getLocale);
  return { locale, setLocale, t, tn };
}
