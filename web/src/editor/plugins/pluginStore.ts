// The editor plug-in registry: a list of records, each switching on one or more of the
// editor's optional features (capabilities). The list is kept in the webview's local
// storage under one key and loaded once per page.

import { create } from "zustand";

export const CAPABILITIES = [
  "ayuTheme",
  "inlineCompletions",
  "markupColorizer",
  "reactSnippets",
  "tailwindAssist",
  "vscodeIcons",
] as const;

export type Capability = (typeof CAPABILITIES)[number];

export interface EditorPlugin {
  id: string;
  name: string;
  description: string;
  version: string;
  author?: string;
  capabilities: Capability[];
  enabled: boolean;
  installedAt: string;
}

/** What a caller hands to `installPlugin`; `enabled` and `installedAt` are set by the store. */
export interface PluginRecord {
  id: string;
  name: string;
  description: string;
  version: string;
  author?: string;
  capabilities: readonly string[];
}

export const PLUGINS_STORAGE_KEY = "vantorel.editor.plugins.v2";

const BUILT_IN: ReadonlyArray<Omit<EditorPlugin, "enabled" | "installedAt">> = [
  {
    id: "vantorel.ayu-theme",
    name: "Ayu Dark Theme",
    description: "Applies the Ayu Dark editor theme copied from your VS Code setup.",
    version: "1.0.0",
    author: "Vantorel",
    capabilities: ["ayuTheme"],
  },
  {
    id: "vantorel.vscode-icons",
    name: "VS Code Icons",
    description: "Uses VS Code-style file and folder icons in the editor tree.",
    version: "1.0.0",
    author: "Vantorel",
    capabilities: ["vscodeIcons"],
  },
  {
    id: "vantorel.markup-colorizer",
    name: "HTML and JSX Colorizer",
    description: "Improves syntax colors for HTML tags, attributes, class names, IDs, JSX, and TSX.",
    version: "1.0.0",
    author: "Vantorel",
    capabilities: ["markupColorizer"],
  },
  {
    id: "vantorel.inline-assist",
    name: "Inline Assist",
    description: "Shows Copilot-like ghost text suggestions and accepts them with Tab.",
    version: "1.0.0",
    author: "Vantorel",
    capabilities: ["inlineCompletions"],
  },
  {
    id: "community.tailwind-assist",
    name: "Tailwind CSS IntelliSense",
    description: "Adds local Tailwind class ghost suggestions inside class and className attributes.",
    version: "0.14.29",
    author: "Tailwind Labs",
    capabilities: ["tailwindAssist"],
  },
  {
    id: "community.react-snippets",
    name: "ES7 React Snippets",
    description: "Adds common React, TypeScript React, and console snippets to inline suggestions.",
    version: "4.4.3",
    author: "community",
    capabilities: ["reactSnippets"],
  },
];

const isCapability = (key: unknown): key is Capability =>
  typeof key === "string" && (CAPABILITIES as readonly string[]).includes(key);

export function defaultPlugins(now = new Date()): EditorPlugin[] {
  const installedAt = now.toISOString();
  return BUILT_IN.map((p) => ({ ...p, capabilities: [...p.capabilities], enabled: true, installedAt }));
}

/** The stored list, or the default list when nothing usable is stored. Writes nothing. */
export function loadPlugins(storage: Pick<Storage, "getItem"> | null = safeStorage()): EditorPlugin[] {
  try {
    const text = storage?.getItem(PLUGINS_STORAGE_KEY);
    if (text === null || text === undefined || text === "") return defaultPlugins();
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return defaultPlugins();
    const plugins: EditorPlugin[] = [];
    for (const element of value) {
      if (element === null) return defaultPlugins();
      if (typeof element !== "object") continue;
      const raw = element as Record<string, unknown>;
      const stored = Array.isArray(raw.capabilities) ? raw.capabilities : [];
      const capabilities = stored.filter(isCapability);
      if (capabilities.length === 0) continue;
      plugins.push({ ...(raw as unknown as EditorPlugin), capabilities });
    }
    return plugins;
  } catch {
    return defaultPlugins();
  }
}

/** Checks and normalises a record for installing; throws with the user-facing reason. */
export function validatePluginRecord(record: PluginRecord, now = new Date()): EditorPlugin {
  const capabilities: Capability[] = [];
  for (const key of Array.isArray(record.capabilities) ? record.capabilities : []) {
    if (isCapability(key) && !capabilities.includes(key)) capabilities.push(key);
  }
  const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
  const id = text(record.id);
  if (!id) throw new Error("Plugin id is required.");
  const name = text(record.name);
  if (!name) throw new Error("Plugin name is required.");
  const description = text(record.description);
  if (!description) throw new Error("Plugin description is required.");
  const version = text(record.version);
  if (!version) throw new Error("Plugin version is required.");
  if (capabilities.length === 0) throw new Error("Plugin must declare at least one supported capability.");
  const author = text(record.author);
  return {
    id,
    name,
    description,
    version,
    ...(author ? { author } : {}),
    capabilities,
    enabled: true,
    installedAt: now.toISOString(),
  };
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function savePlugins(plugins: EditorPlugin[]): void {
  try {
    safeStorage()?.setItem(PLUGINS_STORAGE_KEY, JSON.stringify(plugins));
  } catch (error) {
    console.error("plugin save failed:", error);
  }
}

export interface PluginStore {
  installedPlugins: EditorPlugin[];
  installPlugin: (record: PluginRecord) => void;
  uninstallPlugin: (id: string) => void;
  setPluginEnabled: (id: string, enabled: boolean) => void;
  isPluginInstalled: (id: string) => boolean;
  isCapabilityEnabled: (key: Capability) => boolean;
}

export const capabilityOn = (plugins: readonly EditorPlugin[], key: Capability) =>
  plugins.some((p) => p.enabled === true && p.capabilities.includes(key));

export const usePluginStore = create<PluginStore>()((set, get) => {
  const commit = (installedPlugins: EditorPlugin[]) => {
    set({ installedPlugins });
    savePlugins(installedPlugins);
  };
  return {
    installedPlugins: loadPlugins(),
    installPlugin: (record) => {
      const plugin = validatePluginRecord(record);
      commit([...get().installedPlugins.filter((p) => p.id !== plugin.id), plugin]);
    },
    uninstallPlugin: (id) => commit(get().installedPlugins.filter((p) => p.id !== id)),
    setPluginEnabled: (id, enabled) =>
      commit(get().installedPlugins.map((p) => (p.id === id ? { ...p, enabled } : p))),
    isPluginInstalled: (id) => get().installedPlugins.some((p) => p.id === id),
    isCapabilityEnabled: (key) => capabilityOn(get().installedPlugins, key),
  };
});

/** Hook form for components: re-renders when the capability flips. */
export const useCapability = (key: Capability) => usePluginStore((s) => capabilityOn(s.installedPlugins, key));

/** Reads the stored list again (tests and a fresh page start use this). */
export const reloadPluginStore = () => usePluginStore.setState({ installedPlugins: loadPlugins() });
