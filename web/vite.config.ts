/// <reference types="vitest/config" />
// Build of the page served from the program's embedded asset table. Test builds
// (VANTOREL_TEST_HOOKS=1) compile in the page-side accessors used by end-to-end tests.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const testHooks = process.env.VANTOREL_TEST_HOOKS === "1";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __VANTOREL_TEST_HOOKS__: JSON.stringify(testHooks),
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The page is served only to the program's own webview.
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
