import { describe, expect, it } from "vitest";
import type { Capability } from "../plugins";
import { inlineSuggestions } from "./inlineSuggestions";
import { languageForPath } from "./languageForPath";
import { workerKindFor } from "./workerKind";

describe("the language of a file", () => {
  it.each([
    ["/p/src/App.TSX", "typescript"],
    ["/p/Dockerfile.dev", "dockerfile"],
    ["/p/Containerfile", "dockerfile"],
    ["/p/.env.local", "ini"],
    ["/p/.env", "ini"],
    ["/p/views/home.blade.php", "html"],
    ["/p/go.mod", "go"],
    ["/p/vendor/x.mod", "plaintext"],
    ["/p/CMakeLists.txt", "cmake"],
    ["/p/Gemfile", "ruby"],
    ["C:\\p\\lib\\main.rs", "rust"],
    ["/p/README", "plaintext"],
    ["/p/archive.7z", "plaintext"],
    ["/p/page.vue", "html"],
    ["/p/diagram.drawio", "xml"],
    ["/p/schema.sqlite", "sql"],
    // Names with several dots take the language of their last part.
    ["/p/vite.config.ts", "typescript"],
    ["/p/src/App.test.tsx", "typescript"],
    ["/p/public/jquery.min.js", "javascript"],
  ])("%s is %s", (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });

  it.each([
    ["json", "json"],
    ["less", "css"],
    ["razor", "html"],
    ["javascript", "typescript"],
    ["python", "editor"],
  ])("a %s label gets the %s worker", (label, kind) => {
    expect(workerKindFor(label)).toBe(kind);
  });
});

const allOn = (_c: Capability) => true;
const without = (...off: Capability[]) => (c: Capability) => !off.includes(c);
const texts = (language: string, before: string, after = "", on = allOn) =>
  inlineSuggestions(language, before, after, on).map((s) => s.text);

describe("inline suggestions", () => {
  it.each([
    ["typescript", "  co", ["nsole.log()"]],
    ["typescript", "con", ["st "]],
    ["typescript", "funct", []],
    ["typescript", "if (x", [") {\n  \n}"]],
    ["typescript", "const f = () =>", [" {\n  \n}"]],
    ["html", "<di", ["v></div>"]],
    ["html", "<a", ["rticle></article>"]],
    ["html", "<p", ["></p>"]],
    ["html", "<button", [' type="button"></button>']],
    ["html", '<section class="main">', ["</section>"]],
    ["html", "<br/>", []],
    ["html", '<div class="fl', ["ex"]],
    ["html", '<div class="', ["flex items-center gap-2", "flex items-center gap-2"]],
    ["html", '<div id="', ["main-content"]],
    ["css", "  di", ["splay: flex;"]],
    ["json", "  {", ["\n    \n  }"]],
    ["typescript", "function f() {", ["\n  \n}"]],
    ["plaintext", "<di", []],
  ])("in %s, %j suggests %j", (language, before, expected) => {
    expect(texts(language, before)).toEqual(expected);
  });

  it("replaces the typed key with a snippet only while snippets are on", () => {
    expect(inlineSuggestions("javascript", "clg", "", allOn)).toEqual([{ text: "console.log();", replace: 3 }]);
    expect(texts("javascript", "clg", "", without("reactSnippets"))).toEqual([]);
  });

  it.each([
    ["text after the cursor", "typescript", "co", "x)", allOn],
    ["inline completions off", "typescript", "co", "", without("inlineCompletions")],
  ])("offers nothing with %s", (_name, language, before, after, on) => {
    expect(texts(language, before, after, on)).toEqual([]);
  });

  it("keeps class names to the class assistant, and offers at most four", () => {
    expect(texts("html", '<div class="fl', "", without("tailwindAssist"))).toEqual([]);
    // Markup and script groups both answer in a TypeScript file.
    const many = texts("typescript", '<div className="', "");
    expect(many.length).toBeLessThanOrEqual(4);
    expect(many[0]).toBe("flex items-center gap-2");
  });
});
