/** @type {import('tailwindcss').Config} */
const token = (name) => `var(--${name})`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        background: token("background"),
        canvas: token("canvas"),
        bar: token("bar"),
        card: { DEFAULT: token("card"), foreground: token("card-foreground") },
        popover: { DEFAULT: token("popover"), foreground: token("popover-foreground") },
        foreground: token("foreground"),
        "ink-2": token("ink-2"),
        "ink-3": token("ink-3"),
        "ink-4": token("ink-4"),
        "ink-5": token("ink-5"),
        "ink-6": token("ink-6"),
        warm: token("warm"),
        primary: { DEFAULT: token("primary"), foreground: token("primary-foreground"), soft: token("primary-soft") },
        secondary: { DEFAULT: token("secondary"), foreground: token("secondary-foreground") },
        muted: { DEFAULT: token("muted"), foreground: token("muted-foreground") },
        accent: { DEFAULT: token("accent"), foreground: token("accent-foreground") },
        border: token("border"),
        input: token("input"),
        ring: token("ring"),
        destructive: token("destructive"),
        success: { DEFAULT: token("success"), foreground: token("success-foreground") },
      },
      borderRadius: {
        lg: "var(--radius)",
        md: "calc(var(--radius) - 2px)",
        sm: "calc(var(--radius) - 4px)",
      },
      fontFamily: {
        sans: ['"Space Grotesk"', '"Helvetica Neue"', "Helvetica", "Arial", "sans-serif"],
        mono: ['"JetBrains Mono"', "ui-monospace", "SFMono-Regular", "Menlo", "monospace"],
      },
    },
  },
  plugins: [],
};
