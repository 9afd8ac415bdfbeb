// The icon set's keys and which file and folder names choose them. The drawings of
// exactly these keys are taken from the icon-set package when the page is built.

export const FILE_NAME_ICONS: Record<string, string> = {
  "package.json": "file-type-npm",
  "package-lock.json": "file-type-npm",
  "pnpm-lock.yaml": "file-type-pnpm",
  "yarn.lock": "file-type-yarn",
  "cargo.toml": "file-type-cargo",
  "cargo.lock": "file-type-cargo",
  dockerfile: "file-type-docker",
  ".dockerignore": "file-type-docker",
  ".gitignore": "file-type-git",
  ".gitattributes": "file-type-git",
  "vite.config.ts": "file-type-vite",
  "vite.config.js": "file-type-vite",
  "tsconfig.json": "file-type-tsconfig",
  "jsconfig.json": "file-type-jsconfig",
};

const byExtension: [string, string[]][] = [
  ["file-type-typescript", ["ts"]],
  ["file-type-reactts", ["tsx"]],
  ["file-type-js", ["js", "mjs", "cjs"]],
  ["file-type-reactjs", ["jsx"]],
  ["file-type-json", ["json"]],
  ["file-type-css", ["css"]],
  ["file-type-scss", ["scss"]],
  ["file-type-sass", ["sass"]],
  ["file-type-html", ["html"]],
  ["file-type-markdown", ["md"]],
  ["file-type-rust", ["rs"]],
  ["file-type-python", ["py"]],
  ["file-type-go", ["go"]],
  ["file-type-sql", ["sql"]],
  ["file-type-sqlite", ["sqlite"]],
  ["file-type-shell", ["sh", "bash", "zsh"]],
  ["file-type-toml", ["toml"]],
  ["file-type-yaml", ["yaml", "yml"]],
  ["file-type-image", ["png", "jpg", "jpeg", "gif", "webp"]],
  ["file-type-svg", ["svg"]],
];

export const EXTENSION_ICONS: Record<string, string> = Object.fromEntries(
  byExtension.flatMap(([icon, extensions]) => extensions.map((ext) => [ext, icon])),
);

const byFolder: [string, string[]][] = [
  ["folder-type-api", ["api"]],
  ["folder-type-app", ["app"]],
  ["folder-type-asset", ["assets"]],
  ["folder-type-component", ["components", "component"]],
  ["folder-type-config", ["config"]],
  ["folder-type-db", ["db", "database"]],
  ["folder-type-dist", ["dist"]],
  ["folder-type-docs", ["docs"]],
  ["folder-type-hook", ["hooks"]],
  ["folder-type-images", ["images"]],
  ["folder-type-library", ["lib", "utils"]],
  ["folder-type-node", ["node_modules"]],
  ["folder-type-public", ["public"]],
  ["folder-type-script", ["scripts"]],
  ["folder-type-src", ["src"]],
  ["folder-type-redux", ["store", "stores"]],
  ["folder-type-css", ["styles"]],
  ["folder-type-test", ["test", "tests"]],
  ["folder-type-typescript", ["types"]],
];

export const FOLDER_ICONS: Record<string, string> = Object.fromEntries(
  byFolder.flatMap(([icon, names]) => names.map((name) => [name, icon])),
);

export const DEFAULT_FILE_ICON = "default-file";
export const DEFAULT_FOLDER_ICON = "default-folder";
export const DEFAULT_OPEN_FOLDER_ICON = "default-folder-opened";

/** Every key of the built-in icon set (70). */
export const ICON_KEYS: readonly string[] = [
  DEFAULT_FILE_ICON,
  DEFAULT_FOLDER_ICON,
  DEFAULT_OPEN_FOLDER_ICON,
  ...new Set(Object.values(FILE_NAME_ICONS)),
  ...byExtension.map(([icon]) => icon),
  ...byFolder.flatMap(([icon]) => [icon, `${icon}-opened`]),
];
