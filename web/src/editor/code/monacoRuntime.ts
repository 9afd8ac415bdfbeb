// The code-editor component itself: loaded on first use, in a chunk of its own.
import * as monaco from "monaco-editor";

export { monaco };
