// The code-editor component and its language set-up: loaded on first use, in a chunk
// of its own, so the window's first paint does not wait for it.
import * as monaco from "monaco-editor";
import { applyEditorSetup } from "../language/editorSetup";

export { applyEditorSetup, monaco };
