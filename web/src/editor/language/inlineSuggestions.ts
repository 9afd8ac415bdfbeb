// Ghost-text suggestions for the code editor: tags, class names, snippets, common
// keywords and CSS properties, worked out from the text of the cursor's line.

import type { Capability } from "../plugins";

export interface Suggestion {
  text: string;
  /** Characters before the cursor that the suggestion replaces (a snippet replaces its key). */
  replace: number;
}

const MAX_SUGGESTIONS = 4;
const DEFAULT_CLASSES = "flex items-center gap-2";

const MARKUP = new Set(["html", "xml", "markdown", "mdx", "typescript", "javascript"]);
const SCRIPT = new Set(["typescript", "javascript"]);
const STYLE = new Set(["css", "scss", "less"]);

/** The languages the suggestions are offered in. */
export const SUGGESTION_LANGUAGES = ["typescript", "javascript", "html", "css", "scss", "less", "json", "markdown", "mdx", "xml"];

const closing = (name: string) => `></${name}>`;
const TAGS: [string, string][] = [
  "a", "article", "aside", "button", "div", "form", "h1", "h2", "h3", "header", "input", "label", "li",
  "main", "nav", "ol", "option", "p", "section", "select", "span", "textarea", "ul",
].map((name) => [name, name === "button" ? ' type="button"></button>' : name === "input" ? ' type="text" />' : closing(name)]);

const CLASSES = [
  "absolute", "block", "border", "border-slate-700", "flex", "flex-1", "flex-col", "gap-2", "gap-3", "grid",
  "hidden", "h-full", "items-center", "justify-between", "justify-center", "max-w-7xl", "min-h-0",
  "overflow-hidden", "overflow-y-auto", "p-2", "p-3", "px-3", "py-2", "relative", "rounded-md", "text-base",
  "text-sm", "text-xs", "w-full",
];

const SNIPPETS: Record<string, string> = {
  clg: "console.log();",
  rafce: "const Component = () => {\n  return <div></div>;\n};\n\nexport default Component;",
  rfc: "function Component() {\n  return <div></div>;\n}\n\nexport default Component;",
  usee: "useEffect(() => {\n  \n}, []);",
  usestate: "const [state, setState] = useState(null);",
};

const KEYWORDS: [string, string][] = [
  ["con", "sole.log()"],
  ["cons", "t "],
  ["funct", "ion "],
  ["ret", "urn "],
  ["awa", "it "],
  ["imp", "ort "],
  ["exp", "ort "],
  ["use", "Effect(() => {\n  \n}, [])"],
];

const PROPERTIES: [string, string][] = [
  ["dis", "play: flex;"],
  ["ali", "gn-items: center;"],
  ["jus", "tify-content: center;"],
  ["pos", "ition: relative;"],
  ["bor", "der-radius: 8px;"],
  ["bac", "kground: "],
  ["col", "or: "],
];

/** The rest of the first table key that extends the typed word, followed by its text. */
function completeFromTable(table: [string, string][], word: string): string | null {
  if (!word) return null;
  const typed = word.toLowerCase();
  const entry = table.find(([key]) => key.startsWith(typed) && key.length > typed.length);
  return entry ? entry[0].slice(typed.length) + entry[1] : null;
}

function markupSuggestions(trimmed: string, tailwind: boolean, out: string[]): void {
  if (tailwind) {
    const inClass = trimmed.match(/(?:class|className)=["'][^"']*?([\w:-]*)$/);
    if (inClass) {
      const word = inClass[1].toLowerCase();
      if (!word) out.push(DEFAULT_CLASSES);
      else {
        const entry = CLASSES.find((c) => c.startsWith(word) && c.length > word.length);
        if (entry) out.push(entry.slice(word.length));
      }
    }
  }
  const tagStart = trimmed.match(/<([A-Za-z][\w:-]*)$/);
  if (tagStart) {
    const typed = tagStart[1].toLowerCase();
    const longer = TAGS.find(([name]) => name.startsWith(typed) && name.length > typed.length);
    const same = TAGS.find(([name]) => name === typed);
    if (longer) out.push(longer[0].slice(typed.length) + longer[1]);
    else if (same) out.push(same[1]);
  }
  const opened = trimmed.match(/<([A-Za-z][\w:-]*)(?:\s[^<>]*)?>$/);
  if (opened && !trimmed.startsWith("</") && !trimmed.endsWith("/>")) out.push(`</${opened[1]}>`);
  if (/(?:class|className)=["']$/.test(trimmed)) out.push(DEFAULT_CLASSES);
  if (/\bid=["']$/.test(trimmed)) out.push("main-content");
}

export function inlineSuggestions(
  language: string,
  before: string,
  after: string,
  isOn: (capability: Capability) => boolean,
): Suggestion[] {
  if (!isOn("inlineCompletions")) return [];
  if (/[^ \t]/.test(after)) return [];
  const trimmed = before.replace(/[ \t]+$/, "");
  const indent = before.match(/^[ \t]*/)![0];
  const word = before.match(/[A-Za-z_$][\w$-]*$/)?.[0] ?? "";
  const out: Suggestion[] = [];
  const add = (text: string | null, replace = 0) => {
    if (text) out.push({ text, replace });
  };

  if (MARKUP.has(language)) {
    const texts: string[] = [];
    markupSuggestions(trimmed, isOn("tailwindAssist"), texts);
    texts.forEach((t) => add(t));
  }
  if (SCRIPT.has(language)) {
    const key = word.toLowerCase();
    if (isOn("reactSnippets") && Object.hasOwn(SNIPPETS, key)) add(SNIPPETS[key], word.length);
    add(completeFromTable(KEYWORDS, word));
    if (/\b(?:if|for)\s*\([^)]*$/.test(trimmed)) add(") {\n  \n}");
    if (trimmed.endsWith("=>")) add(" {\n  \n}");
  }
  if (STYLE.has(language)) add(completeFromTable(PROPERTIES, word));
  if (out.length === 0 && trimmed.endsWith("{")) add(`\n${indent}  \n${indent}}`);
  return out.slice(0, MAX_SUGGESTIONS);
}
