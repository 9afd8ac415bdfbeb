// The agent form's Arguments line: splitting it into the stored argument list,
// and writing a stored list back so that splitting it again gives the same list.

export const UNTERMINATED_QUOTE_TEXT = "Arguments contain an unterminated quote.";

const isSpace = (ch: string) => /\s/.test(ch);

export function splitArguments(text: string): string[] {
  const line = text.trim();
  const args: string[] = [];
  let word = "";
  let quote: '"' | "'" | null = null;
  let escaped = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (escaped) {
      word += ch;
      escaped = false;
    } else if (ch === "\\" && quote !== "'" && i + 1 < line.length && /["'\\\s]/.test(line[i + 1])) {
      escaped = true;
    } else if (quote) {
      if (ch === quote) quote = null;
      else word += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (isSpace(ch)) {
      if (word) args.push(word);
      word = "";
    } else {
      word += ch;
    }
  }
  if (quote) throw new Error(UNTERMINATED_QUOTE_TEXT);
  if (word) args.push(word);
  return args;
}

/** Plain arguments joined by blanks; others in single quotes, with single quotes spelled '"'"'. */
export function joinArguments(args: string[]): string {
  return args
    .filter((arg) => arg.length > 0)
    .map((arg) => (/[\s"'\\]/.test(arg) ? `'${arg.replace(/'/g, `'"'"'`)}'` : arg))
    .join(" ");
}
