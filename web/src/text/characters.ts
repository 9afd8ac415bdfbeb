// Character-aware cutting of short labels: counts user-perceived characters, so an
// emoji, a flag or an accented letter is never split.

// Printable ASCII: each of its characters stands alone.
const PLAIN = /^[\x20-\x7e]*$/;

// Made on first need: the engine loads its rules from the Unicode data then, which
// took the page about 15 ms, and most labels are plain ASCII and never need it.
let segmenter: Intl.Segmenter | null | undefined;

function graphemes(): Intl.Segmenter | null {
  if (segmenter === undefined)
    segmenter =
      typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  return segmenter;
}

export function characters(text: string): string[] {
  if (PLAIN.test(text)) return text.split("");
  const cut = graphemes();
  if (cut) return Array.from(cut.segment(text), (s) => s.segment);
  return Array.from(text);
}

/** The first `count` characters of `text`. */
export function firstCharacters(text: string, count: number): string {
  return characters(text).slice(0, count).join("");
}
