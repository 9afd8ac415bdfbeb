// The code editor's fixed settings; only the font size, read-only state and inline
// suggestions vary, and a large file is edited with the features that read its whole
// text on every change switched off.

import type * as Monaco from "monaco-editor";

export const EDITOR_FONT_FAMILY =
  '"SF Mono", Menlo, Monaco, "JetBrains Mono", "Fira Code", "Cascadia Code", monospace';
export const EDITOR_LINE_HEIGHT = 21;
/** ASCII punctuation except "#", "$" and "_", which belong to words. */
export const WORD_SEPARATORS = "`~!@%^&*()-=+[{]}\\|;:'\",.<>/?";

export interface VaryingOptions {
  fontSize: number;
  readOnly: boolean;
  inlineSuggestions: boolean;
}

export function editorOptions({
  fontSize,
  readOnly,
  inlineSuggestions,
}: VaryingOptions): Monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    fontSize,
    fontFamily: EDITOR_FONT_FAMILY,
    fontLigatures: false,
    lineHeight: EDITOR_LINE_HEIGHT,
    automaticLayout: true,
    padding: { top: 0, bottom: 0 },
    scrollBeyondLastLine: false,
    wordWrap: "off",
    wordSeparators: WORD_SEPARATORS,
    lineNumbers: "on",
    lineNumbersMinChars: 4,
    glyphMargin: true,
    folding: true,
    foldingStrategy: "auto",
    foldingHighlight: true,
    showFoldingControls: "always",
    minimap: { enabled: true, scale: 1, renderCharacters: true, showSlider: "mouseover" },
    tabSize: 2,
    insertSpaces: true,
    detectIndentation: true,
    autoClosingBrackets: "always",
    autoClosingQuotes: "always",
    autoSurround: "languageDefined",
    formatOnPaste: true,
    formatOnType: true,
    quickSuggestions: true,
    suggestOnTriggerCharacters: true,
    acceptSuggestionOnEnter: "on",
    inlineSuggest: {
      enabled: inlineSuggestions,
      mode: "subword",
      showToolbar: "onHover",
      suppressSuggestions: false,
      keepOnBlur: false,
    },
    parameterHints: { enabled: true },
    hover: { enabled: "on" },
    bracketPairColorization: { enabled: true },
    guides: { bracketPairs: true, highlightActiveBracketPair: true, indentation: true, highlightActiveIndentation: true },
    renderLineHighlight: "line",
    renderWhitespace: "none",
    roundedSelection: false,
    cursorStyle: "line",
    cursorBlinking: "blink",
    cursorSmoothCaretAnimation: "on",
    smoothScrolling: true,
    mouseWheelZoom: true,
    multiCursorModifier: "ctrlCmd",
    links: true,
    colorDecorators: true,
    occurrencesHighlight: "singleFile",
    selectionHighlight: true,
    overviewRulerBorder: true,
    scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10, useShadows: true },
    stickyScroll: { enabled: true },
    contextmenu: false,
    readOnly,
  };
}

/**
 * Files above this size are edited as plain text: the language services, and every
 * feature that goes over the whole text on each change (word suggestions, links,
 * colours, highlights of occurrences, folding, bracket pairs, the minimap), cost
 * seconds of work and hundreds of megabytes per change on a file of megabytes.
 */
export const LARGE_FILE_BYTES = 1024 * 1024;

/** What a large file's editor has off, over the options above. */
export const LARGE_FILE_OPTIONS: Monaco.editor.IStandaloneEditorConstructionOptions = {
  folding: false,
  minimap: { enabled: false },
  quickSuggestions: false,
  suggestOnTriggerCharacters: false,
  wordBasedSuggestions: "off",
  inlineSuggest: { enabled: false },
  parameterHints: { enabled: false },
  hover: { enabled: "off" },
  bracketPairColorization: { enabled: false },
  guides: { bracketPairs: false, indentation: false },
  matchBrackets: "never",
  links: false,
  colorDecorators: false,
  occurrencesHighlight: "off",
  selectionHighlight: false,
  stickyScroll: { enabled: false },
  unicodeHighlight: { ambiguousCharacters: false, invisibleCharacters: false, nonBasicASCII: false },
  formatOnPaste: false,
  formatOnType: false,
  largeFileOptimizations: true,
};
