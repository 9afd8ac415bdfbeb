// The editor theme "default-high-contrast": the component's high-contrast black theme
// with our token colours and workbench colours.

import type * as Monaco from "monaco-editor";

export const HIGH_CONTRAST_THEME = "default-high-contrast";
export const PLAIN_THEME = "vs-dark";

const TOKEN_COLOURS: [string, string, string][] = [
  ["f44747", "", "invalid"],
  ["", "italic", "emphasis"],
  ["", "bold", "strong"],
  ["7ca668", "", "comment comment.doc"],
  ["7ca668", "italic", "markdown.quote"],
  [
    "569cd6",
    "",
    "constant constant.language string.escape keyword variable.predefined tag tag.html tag.xml tag.jsx metatag predefined label markdown.link",
  ],
  ["6796e6", "bold", "markdown.heading"],
  ["b5cea8", "", "number number.hex json-number"],
  ["d16969", "", "regexp string.regexp"],
  ["ce9178", "", "string attribute.value value json-string markdown.code"],
  ["c586c0", "", "keyword.control"],
  [
    "d4d4d4",
    "",
    "keyword.operator operator delimiter delimiter.bracket delimiter.parenthesis delimiter.square delimiter.curly",
  ],
  ["808080", "", "delimiter.angle"],
  ["4ec9b0", "", "namespace type type.identifier constructor class interface enum struct"],
  ["9cdcfe", "", "identifier identifier.variable variable attribute.name member key yaml-key json-key"],
  ["dcdcaa", "", "identifier.function identifier.method annotation function macro"],
  ["d7ba7d", "", "tag.id tag.class"],
];

const WORKBENCH_COLOURS: [string, string][] = [
  [
    "#ffffff",
    "foreground editor.foreground editor.selectionBackground editorLineNumber.activeForeground editorCursor.foreground editorIndentGuide.background editorIndentGuide.activeBackground editorIndentGuide.background1 editorIndentGuide.activeBackground1 editorSuggestWidget.highlightForeground editorGutter.foldingControlForeground minimap.selectionHighlight",
  ],
  ["#f38518", "focusBorder contrastActiveBorder"],
  [
    "#6fc3df",
    "contrastBorder editor.wordHighlightBorder editor.wordHighlightStrongBorder editorBracketMatch.border editorOverviewRuler.border editorWidget.border editorHoverWidget.border editorSuggestWidget.border",
  ],
  ["#008000", "selection.background editorSuggestWidget.selectedBackground"],
  ["#000000", "editor.background editorWidget.background editorHoverWidget.background editorSuggestWidget.background minimap.background"],
  ["#1f1f1f", "editor.lineHighlightBackground"],
  ["#7c7c7c", "editorLineNumber.foreground editorWhitespace.foreground"],
  ["#006400", "editorBracketMatch.background"],
  ["#569cd6", "editorGutter.modifiedBackground"],
  ["#89d185", "editorGutter.addedBackground"],
  ["#f44747", "editorGutter.deletedBackground"],
  ["#424242", "scrollbarSlider.background"],
  ["#5a5a5a", "scrollbarSlider.hoverBackground"],
  ["#6a6a6a", "scrollbarSlider.activeBackground"],
  ["#ffffff66", "editor.inactiveSelectionBackground"],
  ["#00800066", "editor.selectionHighlightBackground"],
  ["#575757b8", "editor.wordHighlightBackground"],
  ["#004972b8", "editor.wordHighlightStrongBackground"],
  ["#515c6a", "editor.findMatchBackground"],
  ["#ea5c0055", "editor.findMatchHighlightBackground"],
  ["#ffffff14", "editor.rangeHighlightBackground"],
  ["#ffffff1f", "editor.foldBackground"],
];

export const highContrastTheme: Monaco.editor.IStandaloneThemeData = {
  base: "hc-black",
  inherit: true,
  rules: [
    { token: "", foreground: "ffffff", background: "000000" },
    ...TOKEN_COLOURS.flatMap(([foreground, fontStyle, tokens]) =>
      tokens.split(" ").map((token) => ({
        token,
        ...(foreground ? { foreground } : {}),
        ...(fontStyle ? { fontStyle } : {}),
      })),
    ),
  ],
  colors: Object.fromEntries(WORKBENCH_COLOURS.flatMap(([colour, keys]) => keys.split(" ").map((k) => [k, colour]))),
};

export const themeFor = (highContrast: boolean) => (highContrast ? HIGH_CONTRAST_THEME : PLAIN_THEME);
