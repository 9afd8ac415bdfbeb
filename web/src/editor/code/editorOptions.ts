// The code editor's fixed settings; only the font size, read-only state and inline
// suggestions vary.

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
