// @vitest-environment node
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { compile } from "@tailwindcss/node";
import { Scanner } from "@tailwindcss/oxide";

const STYLES = path.dirname(new URL(import.meta.url).pathname);
const SOURCES = path.resolve(STYLES, "..");

/** The page's style sheet as the build makes it: the utilities the components use, and the theme they need. */
async function pageStyleSheet(): Promise<string> {
  const compiler = await compile(readFileSync(path.join(STYLES, "index.css"), "utf8"), {
    base: STYLES,
    onDependency: () => {},
  });
  const scanner = new Scanner({ sources: [{ base: SOURCES, pattern: "**/*", negated: false }] });
  return compiler.build(scanner.scan());
}

describe("the page's animations", () => {
  it("all come to an end, the usage text's pulse among them", async () => {
    const sheet = await pageStyleSheet();
    // The checking text of the terminal header pulses (its class is in the sheet).
    expect(sheet).toMatch(/\.animate-pulse\s*\{\s*animation:\s*var\(--animate-pulse\)/);
    const declarations = sheet.match(/(?:animation[\w-]*|--animate-[\w-]+)\s*:[^;}]*/g) ?? [];
    expect(declarations.some((d) => d.startsWith("--animate-pulse"))).toBe(true);
    expect(declarations.filter((d) => /\binfinite\b/.test(d))).toEqual([]);
  });
});
