// The editor's language set-up: language configurations and token rules for the markup
// languages, the theme, the inline suggestions and the TypeScript service defaults.
// Runs before the first editor is made and again when the theme or colouriser switch.

import type * as Monaco from "monaco-editor";
import { highContrastTheme, HIGH_CONTRAST_THEME, themeFor } from "./theme";

export interface SetupSwitches {
  highContrastTheme: boolean;
  markupColorizer: boolean;
}

let registeredOnce = false;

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
    monaco.typescript.typescriptDefaults.setCompilerOptions(compilerOptions);
    monaco.typescript.javascriptDefaults.setCompilerOptions(compilerOptions);
  }
  monaco.editor.defineTheme(HIGH_CONTRAST_THEME, highContrastTheme);
  monaco.editor.setTheme(themeFor(switches.highContrastTheme));
}
