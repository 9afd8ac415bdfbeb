// Character-aware cutting of short labels: counts user-perceived characters, so an
// emoji, a flag or an accented letter is never split.

const segmenter =
  typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

export function characters(text: string): string[] {
  if (segmenter) return Array.from(segmenter.segment(text), (s) => s.segment);
  return Array.from(text);
}

/** The first `count` characters of `text`. */
export function firstCharacters(text: string, count: number): string {
  return characters(text).slice(0, count).join("");
}
