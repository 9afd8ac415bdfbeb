/// <reference types="vitest/config" />
// Build of the page served from the program's embedded asset table. Test builds
// (VANTOREL_TEST_HOOKS=1) compile in the page-side accessors used by end-to-end tests.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { ICON_KEYS } from "./src/editor/icons/iconKeys.ts";

const testHooks = process.env.VANTOREL_TEST_HOOKS === "1";

/** "virtual:file-icons": the drawings of our icon keys, taken from the icon-set package. */
function fileIcons(): Plugin {
  const id = "virtual:file-icons";
  const resolved = `\0${id}`;
  return {
    name: "vantorel-file-icons",
    resolveId: (source) => (source === id ? resolved : null),
    load(source) {
      if (source !== resolved) return null;
      const file = createRequire(import.meta.url).resolve("@iconify-json/vscode-icons/icons.json");
      const set = JSON.parse(readFileSync(file, "utf8"));
      const drawings: Record<string, { body: string; width: number; height: number }> = {};
      for (const key of ICON_KEYS) {
        const icon = set.icons[key];
        if (!icon) throw new Error(`icon set has no drawing for ${key}`);
        drawings[key] = { body: icon.body, width: icon.width ?? set.width ?? 16, height: icon.height ?? set.height ?? 16 };
      }
      return `export default ${JSON.stringify(drawings)};`;
    },
  };
}

/**
 * The Latin faces of the interface font are fetched with the page itself. A face
 * still on its way at the first layout makes the engine look up every family after
 * it in the font list, for each size and weight on the screen, before it can lay
 * anything out; a face already here is used at once, and the first frame is drawn
 * in it.
 */
function preloadInterfaceFont(): Plugin {
  const face = /^assets\/inter-latin-\d+-normal-[\w-]+\.woff2$/;
  return {
    name: "vantorel-preload-interface-font",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const faces = Object.keys(context.bundle ?? {}).filter((name) => face.test(name)).sort();
        return faces.map((name) => ({
          tag: "link",
          attrs: { rel: "preload", as: "font", type: "font/woff2", href: `/${name}`, crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fileIcons(), preloadInterfaceFont()],
  define: {
    __VANTOREL_TEST_HOOKS__: JSON.stringify(testHooks),
  },
  worker: { format: "es" },
  build: {
    // The program's build passes a folder of its build tree; "dist" for a build by hand.
    outDir: process.env.VANTOREL_WEB_OUT || "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The page is served only to the program's own webview.
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    // The scripts the desktop layer gives its views are tested here too (test/pageScripts).
    include: ["src/**/*.test.{ts,tsx}", "test/**/*.test.ts"],
  },
});
