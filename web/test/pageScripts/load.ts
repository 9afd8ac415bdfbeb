// Runs one of the scripts the desktop layer gives its views (src/platform/scripts)
// in the test's page, as the view runs it: the file itself, as a classic script.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SCRIPTS = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../../src/platform/scripts/");

const sourceOf = (name: string) => readFileSync(`${SCRIPTS}${name}.js`, "utf8");

/** Runs the script in the test's page, or with `win` as the `window` it sees (a stand-in for the page's). */
export function runPageScript(name: string, win?: object): void {
  if (win) new Function("window", sourceOf(name))(win);
  else new Function(sourceOf(name))();
}

/**
 * A script that is one function of the window it runs in and its settings, which
 * the view is given as `(file)(window, settings)`: the function, to be called so.
 */
export function pageScriptFunction<Args extends unknown[]>(name: string): (...args: Args) => void {
  return new Function(`return (${sourceOf(name)}\n);`)() as (...args: Args) => void;
}
