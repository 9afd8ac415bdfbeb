// Extra token rules for markup: class and id attribute values in HTML, and JSX tags with
// their class and id attributes in TypeScript and JavaScript. Each is the component's
// standard tokenizer with states replaced or added.

import type * as Monaco from "monaco-editor";

type Language = Monaco.languages.IMonarchLanguage;
type Rules = Monaco.languages.IMonarchLanguageRule[];

const BLANKS = /[ \t\r\n]+/;
const endsWord = "(?![\\w\\-])";

/** States for one attribute (class or id): `name` = "class" or "id", state names built with `prefix`. */
function attributeStates(prefix: string, kind: "class" | "id", valueType: string, tagState: string, delimiter: string) {
  const cap = kind === "class" ? "Class" : "Id";
  const state = (suffix: string) => `${prefix}${prefix ? cap : kind}Attribute${suffix}`;
  const quoted = (quote: '"' | "'"): Rules =>
    kind === "class"
      ? [
          [new RegExp(`[^${quote} \\t\\r\\n]+`), valueType],
          [BLANKS, valueType],
          [new RegExp(quote), { token: `${valueType}.delimiter`, next: "@pop" }],
        ]
      : [
          [new RegExp(`[^${quote}]+`), valueType],
          [new RegExp(quote), { token: `${valueType}.delimiter`, next: "@pop" }],
        ];
  const name = state("");
  const value = state("Value");
  const double = state("Double");
  const single = state("Single");
  const states: Record<string, Rules> = {
    [name]: [
      [BLANKS, ""],
      [/=/, { token: delimiter, switchTo: `@${value}` }],
      [/./, { token: "@rematch", next: "@pop" }],
    ],
    [value]: [
      [BLANKS, ""],
      [/"/, { token: `${valueType}.delimiter`, switchTo: `@${double}` }],
      [/'/, { token: `${valueType}.delimiter`, switchTo: `@${single}` }],
      ...(tagState === "jsxTag" ? ([[/\{/, { token: "delimiter.bracket", switchTo: "@bracketCounting" }]] as Rules) : []),
      [/[^ \t\r\n>]+/, { token: valueType, next: "@pop" }],
      [/./, { token: "@rematch", next: "@pop" }],
    ],
    [double]: quoted('"'),
    [single]: quoted("'"),
  };
  return { name, states };
}

/** The HTML tokenizer with class and id attribute values told apart. */
export function colorizedHtml(standard: Language): Language {
  const cls = attributeStates("", "class", "attribute.value.class", "otherTag", "delimiter");
  const id = attributeStates("", "id", "attribute.value.id", "otherTag", "delimiter");
  return {
    ...standard,
    tokenizer: {
      ...standard.tokenizer,
      otherTag: [
        [/\/?>/, "delimiter", "@pop"],
        [new RegExp(`(?:className|class)${endsWord}`), "attribute.name", `@${cls.name}`],
        [new RegExp(`id${endsWord}`), "attribute.name", `@${id.name}`],
        [/"([^"]*)"/, "attribute.value"],
        [/'([^']*)'/, "attribute.value"],
        [/[\w-]+/, "attribute.name"],
        [/=/, "delimiter"],
        [BLANKS, ""],
      ],
      ...cls.states,
      ...id.states,
    },
  };
}

/** A TypeScript or JavaScript tokenizer that also reads JSX tags. */
export function colorizedScript(standard: Language): Language {
  const cls = attributeStates("jsx", "class", "attribute.value.class.jsx", "jsxTag", "delimiter.jsx");
  const id = attributeStates("jsx", "id", "attribute.value.id.jsx", "jsxTag", "delimiter.jsx");
  return {
    ...standard,
    tokenizer: {
      ...standard.tokenizer,
      root: [
        [/(<\/?)([A-Za-z][\w.$:-]*)/, ["delimiter.jsx", { token: "tag.jsx", next: "@jsxTag" }]],
        [/[{}]/, "delimiter.bracket"],
        { include: "common" },
      ],
      jsxTag: [
        [BLANKS, ""],
        [/\/?>/, "delimiter.jsx", "@pop"],
        [new RegExp(`(?:className|class)${endsWord}`), "attribute.name.jsx", `@${cls.name}`],
        [new RegExp(`id${endsWord}`), "attribute.name.jsx", `@${id.name}`],
        [/[\w:-]+/, "attribute.name.jsx"],
        [/=/, "delimiter.jsx"],
        [/\{/, "delimiter.bracket", "@bracketCounting"],
        [/"[^"]*"|'[^']*'/, "attribute.value.jsx"],
      ],
      ...cls.states,
      ...id.states,
    },
  };
}
