// The editor's language set-up: language configurations and token rules for the markup
// languages, the theme, the inline suggestions, and the TypeScript service's defaults
// with the findings of it that are not shown.
// Runs before the first editor is made and again when the theme or colouriser switch.

import type * as Monaco from "monaco-editor";
import * as html from "monaco-editor/languages/definitions/html/html";
import * as javascript from "monaco-editor/languages/definitions/javascript/javascript";
import * as typescript from "monaco-editor/languages/definitions/typescript/typescript";
import { usePluginStore } from "../plugins";
import { inlineSuggestions, SUGGESTION_LANGUAGES } from "./inlineSuggestions";
import { colorizedHtml, colorizedScript } from "./markupColorizer";
import { highContrastTheme, HIGH_CONTRAST_THEME, themeFor } from "./theme";

export interface SetupSwitches {
  highContrastTheme: boolean;
  markupColorizer: boolean;
}

let registeredOnce = false;

/**
 * The TypeScript worker knows only the files open in the editor: whether a module, a
 * package's types or the JSX runtime that it does not see is there, it cannot tell, so
 * it does not say they are missing.
 */
const UNVERIFIABLE_DIAGNOSTICS = [
  2307, // Cannot find module '…' or its corresponding type declarations.
  2792, // Cannot find module '…'. Did you mean to set the 'moduleResolution' option …?
  2875, // This JSX tag requires the module path '…' to exist, but none could be found.
  2688, // Cannot find type definition file for '…'.
];

export function applyEditorSetup(monaco: typeof Monaco, switches: SetupSwitches): void {
  if (!registeredOnce) {
    registeredOnce = true;
    const compilerOptions: Monaco.typescript.CompilerOptions = {
      allowJs: true,
      allowNonTsExtensions: true,
      jsx: monaco.typescript.JsxEmit.ReactJSX,
      module: monaco.typescript.ModuleKind.ESNext,
      moduleResolution: monaco.typescript.ModuleResolutionKind.NodeJs,
      target: monaco.typescript.ScriptTarget.ESNext,
    };
    for (const defaults of [monaco.typescript.typescriptDefaults, monaco.typescript.javascriptDefaults]) {
      defaults.setCompilerOptions(compilerOptions);
      defaults.setDiagnosticsOptions({ ...defaults.getDiagnosticsOptions(), diagnosticCodesToIgnore: UNVERIFIABLE_DIAGNOSTICS });
    }
    registerInlineSuggestions(monaco);
  }
  applyMarkupRules(monaco, switches.markupColorizer);
  monaco.editor.defineTheme(HIGH_CONTRAST_THEME, highContrastTheme);
  monaco.editor.setTheme(themeFor(switches.highContrastTheme));
}

const MARKUP_LANGUAGES = [
  { id: "html", standard: html, colorized: () => colorizedHtml(html.language) },
  { id: "typescript", standard: typescript, colorized: () => colorizedScript(typescript.language) },
  { id: "javascript", standard: javascript, colorized: () => colorizedScript(javascript.language) },
];

function applyMarkupRules(monaco: typeof Monaco, colorize: boolean): void {
  for (const { id, standard, colorized } of MARKUP_LANGUAGES) {
    monaco.languages.setLanguageConfiguration(id, standard.conf);
    monaco.languages.setMonarchTokensProvider(id, colorize ? colorized() : standard.language);
  }
}

function registerInlineSuggestions(monaco: typeof Monaco): void {
  const provider: Monaco.languages.InlineCompletionsProvider = {
    provideInlineCompletions(model, position) {
      const line = model.getLineContent(position.lineNumber);
      const before = line.slice(0, position.column - 1);
      const after = line.slice(position.column - 1);
      const { isCapabilityEnabled } = usePluginStore.getState();
      const items = inlineSuggestions(model.getLanguageId(), before, after, isCapabilityEnabled).map((s) => ({
        insertText: s.text,
        range: new monaco.Range(position.lineNumber, position.column - s.replace, position.lineNumber, position.column),
      }));
      return { items, suppressSuggestions: false };
    },
    disposeInlineCompletions() {},
  };
  for (const language of SUGGESTION_LANGUAGES) monaco.languages.registerInlineCompletionsProvider(language, provider);
}
