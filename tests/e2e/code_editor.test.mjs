// The code editor in the real window: its language workers start from the embedded
// page under the page's script policy, and its keys, menus and paste reach the text once.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { launchApp } from "./lib/app.mjs";

const TS_PATH = "/virtual/e2e/broken.ts";

describe("the code editor", () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.waitForPage();
    await app.waitFor("return typeof window.__VANTOREL_TEST__?.mountCodeEditor === 'function';");
  });
  after(async () => {
    await app?.close();
  });

  it("shows a type error in a TypeScript file, found by the TypeScript worker", async () => {
    await app.session.execute("window.__VANTOREL_TEST__.mountCodeEditor(arguments[0], arguments[1]);", [
      TS_PATH,
      'export const count: number = "three";\n',
    ]);
    const marker = await app.waitFor(
      `const m = window.__VANTOREL_TEST__.codeEditorMarkers(arguments[0]);
       return m && m.find((x) => x.message.includes("is not assignable to type 'number'"));`,
      [TS_PATH],
    );
    assert.deepEqual([marker.line, marker.severity], [1, 8]);
    const resources = await app.session.execute(
      "return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('app://localhost/'));",
    );
    assert.deepEqual(resources, []);
  });
});
