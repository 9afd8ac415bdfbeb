// The code-editor component's own tokenizers and language configurations, which the
// markup colouriser builds on.
declare module "monaco-editor/languages/definitions/*" {
  import type * as Monaco from "monaco-editor";
  export const conf: Monaco.languages.LanguageConfiguration;
  export const language: Monaco.languages.IMonarchLanguage;
}
