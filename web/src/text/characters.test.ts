import { afterEach, describe, expect, it, vi } from "vitest";

describe("characters", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.resetModules();
  });

  it.each([
    ["plain ASCII", "Ab 1~", ["A", "b", " ", "1", "~"]],
    ["an accent made of two code points", "e\u0301a", ["e\u0301", "a"]],
    ["a joined emoji and a skin tone", "\u{1F469}\u200D\u{1F4BB}\u{1F44D}\u{1F3FD}x", ["\u{1F469}\u200D\u{1F4BB}", "\u{1F44D}\u{1F3FD}", "x"]],
    ["a flag", "\u{1F1E9}\u{1F1EA}A", ["\u{1F1E9}\u{1F1EA}", "A"]],
    ["a line end of two characters", "a\r\nb", ["a", "\r\n", "b"]],
    ["nothing", "", []],
  ])("counts %s by what a reader sees", async (_what, text, expected) => {
    const { characters } = await import("./characters");
    expect(characters(text)).toEqual(expected);
  });

  it("loads no grapheme rules for plain ASCII labels", async () => {
    const Real = Intl.Segmenter;
    let made = 0;
    vi.spyOn(Intl, "Segmenter", "get").mockReturnValue(
      class extends Real {
        constructor(...args: ConstructorParameters<typeof Real>) {
          super(...args);
          made += 1;
        }
      },
    );
    const { firstCharacters } = await import("./characters");
    expect(firstCharacters("ABCD", 3)).toBe("ABC");
    expect(made).toBe(0);
    expect(firstCharacters("\u{1F1E9}\u{1F1EA}\u{1F389}", 1)).toBe("\u{1F1E9}\u{1F1EA}");
    expect(firstCharacters("\u00e9t\u00e9", 2)).toBe("\u00e9t");
    expect(made).toBe(1);
  });
});
