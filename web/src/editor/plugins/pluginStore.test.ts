import { beforeEach, describe, expect, it } from "vitest";
import { CAPABILITIES, PLUGINS_STORAGE_KEY, reloadPluginStore, usePluginStore, type Capability } from "./pluginStore";

const store = () => usePluginStore.getState();
const ids = () => store().installedPlugins.map((p) => p.id);
const stored = () => localStorage.getItem(PLUGINS_STORAGE_KEY);
const allOn = (on: boolean) => CAPABILITIES.map((c) => [c, on]);
const capabilityTable = () => CAPABILITIES.map((c) => [c, store().isCapabilityEnabled(c)]);

function loadFrom(text: string | null) {
  localStorage.clear();
  if (text !== null) localStorage.setItem(PLUGINS_STORAGE_KEY, text);
  reloadPluginStore();
}

const entry = (id: string, capabilities: unknown, extra: object = { enabled: true }) => ({
  id,
  name: id,
  description: "d",
  version: "1",
  capabilities,
  installedAt: "2026-01-01T00:00:00.000Z",
  ...extra,
});

describe("loading the plug-in list", () => {
  beforeEach(() => localStorage.clear());

  it("starts with the six built-ins, all enabled, and writes nothing", () => {
    loadFrom(null);
    expect(ids()).toEqual([
      "vantorel.ayu-theme",
      "vantorel.vscode-icons",
      "vantorel.markup-colorizer",
      "vantorel.inline-assist",
      "community.tailwind-assist",
      "community.react-snippets",
    ]);
    expect(store().installedPlugins.every((p) => p.enabled)).toBe(true);
    expect(store().installedPlugins[0].installedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(capabilityTable()).toEqual(allOn(true));
    expect(stored()).toBeNull();
  });

  it.each([
    ["an empty text", ""],
    ["text that is not JSON", "{oops"],
    ["a JSON object", '{"id":"x"}'],
    ["an array holding null", `[${JSON.stringify(entry("a.b", ["ayuTheme"]))}, null]`],
  ])("falls back to the default list for %s", (_name, text) => {
    loadFrom(text);
    expect(ids()).toHaveLength(6);
    expect(capabilityTable()).toEqual(allOn(true));
  });

  it("keeps a stored empty list: every capability is off", () => {
    loadFrom("[]");
    expect(ids()).toEqual([]);
    expect(capabilityTable()).toEqual(allOn(false));
  });

  it("drops unknown capability keys and entries left with none, keeping other fields", () => {
    loadFrom(
      JSON.stringify([
        entry("a.icons", ["vscodeIcons", "sparkles"], { enabled: true, extra: 7 }),
        entry("a.gone", ["sparkles"]),
        entry("a.none", undefined),
        42,
        "text",
      ]),
    );
    expect(store().installedPlugins).toEqual([
      { ...entry("a.icons", ["vscodeIcons"]), extra: 7 },
    ]);
  });

  it("counts an entry without enabled as disabled", () => {
    loadFrom(JSON.stringify([entry("a.theme", ["ayuTheme"], {})]));
    expect(store().isCapabilityEnabled("ayuTheme")).toBe(false);
  });
});

describe("changing the plug-in list", () => {
  beforeEach(() => loadFrom(null));

  it("keeps a capability on while another enabled plug-in declares it", () => {
    store().installPlugin({ id: "x.icons", name: "Icons", description: "d", version: "1", capabilities: ["vscodeIcons"] });
    store().setPluginEnabled("vantorel.vscode-icons", false);
    expect(store().isCapabilityEnabled("vscodeIcons")).toBe(true);
    store().setPluginEnabled("x.icons", false);
    expect(store().isCapabilityEnabled("vscodeIcons")).toBe(false);
  });

  it("stores an installed record trimmed, enabled, with distinct known capabilities, at the end", () => {
    store().installPlugin({
      id: " vantorel.ayu-theme ",
      name: " Theme ",
      description: " A theme. ",
      version: " 2.0 ",
      author: "   ",
      capabilities: ["tailwindAssist", "tailwindAssist", "sparkles"],
      ...{ enabled: false, junk: true },
    });
    const last = store().installedPlugins.at(-1)!;
    expect(ids().filter((id) => id === "vantorel.ayu-theme")).toHaveLength(1);
    expect(last).toEqual({
      id: "vantorel.ayu-theme",
      name: "Theme",
      description: "A theme.",
      version: "2.0",
      capabilities: ["tailwindAssist"],
      enabled: true,
      installedAt: expect.any(String),
    });
    expect(JSON.parse(stored()!)).toEqual(store().installedPlugins);
  });

  it.each([
    [{ id: " " }, "Plugin id is required."],
    [{ name: "", capabilities: ["nope"] }, "Plugin name is required."],
    [{ description: "\t" }, "Plugin description is required."],
    [{ version: "" }, "Plugin version is required."],
    [{ capabilities: ["nope"] }, "Plugin must declare at least one supported capability."],
  ])("refuses %o with %s and changes nothing", (change, message) => {
    const record = { id: "a.b", name: "n", description: "d", version: "1", capabilities: ["ayuTheme" as Capability], ...change };
    expect(() => store().installPlugin(record)).toThrow(message);
    expect(ids()).toHaveLength(6);
    expect(stored()).toBeNull();
  });

  it("uninstalls, reports installation, and saves even when an id matches nothing", () => {
    store().uninstallPlugin("vantorel.ayu-theme");
    expect(store().isPluginInstalled("vantorel.ayu-theme")).toBe(false);
    expect(store().isCapabilityEnabled("ayuTheme")).toBe(false);
    localStorage.clear();
    store().setPluginEnabled("no.such", false);
    expect(JSON.parse(stored()!)).toHaveLength(5);
  });

  it("survives a reload of the page", () => {
    store().setPluginEnabled("vantorel.vscode-icons", false);
    reloadPluginStore();
    expect(store().isCapabilityEnabled("vscodeIcons")).toBe(false);
    expect(store().isCapabilityEnabled("ayuTheme")).toBe(true);
  });
});
