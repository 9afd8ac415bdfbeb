// Runs one of the scripts the desktop layer gives its views (src/platform/scripts)
// in the test's page, as the view runs it: the file itself, as a classic script.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SCRIPTS = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../../src/platform/scripts/");

export function runPageScript(name: string): void {
  const source = readFileSync(`${SCRIPTS}${name}.js`, "utf8");
  new Function(source)();
}
