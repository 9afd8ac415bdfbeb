export {
  CAPABILITIES,
  PLUGINS_STORAGE_KEY,
  capabilityOn,
  defaultPlugins,
  reloadPluginStore,
  useCapability,
  usePluginStore,
  type Capability,
  type EditorPlugin,
  type PluginRecord,
  type PluginStore,
} from "./pluginStore";
