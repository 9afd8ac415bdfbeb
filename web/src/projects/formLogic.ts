// Pure parts of the project form.

import { characters, firstCharacters } from "../text/characters";

export const PROJECT_COLORS = [
  "#4c8cf5",
  "#22c55e",
  "#a855f7",
  "#f97316",
  "#ec4899",
  "#14b8a6",
  "#eab308",
  "#ef4444",
] as const;

export const DEFAULT_PROJECT_COLOR = PROJECT_COLORS[0];

/** Most characters the badge field holds. */
export const BADGE_MAX_CHARS = 4;
/** Characters of the name used as the badge when none is given. */
export const DEFAULT_BADGE_CHARS = 3;

export const EDITOR_ENGINES = [
  { value: "builtin", label: "Vantorel Editor" },
  { value: "vscodeWeb", label: "Local VS Code Web" },
] as const;

export const limitBadge = (text: string) =>
  characters(text).length > BADGE_MAX_CHARS ? firstCharacters(text, BADGE_MAX_CHARS) : text;

/** The trimmed badge, or the first characters of the trimmed name in upper case. */
export function badgeToSend(badge: string, name: string): string {
  const trimmed = badge.trim();
  return trimmed !== "" ? trimmed : firstCharacters(name.trim(), DEFAULT_BADGE_CHARS).toUpperCase();
}

/** The last part of a folder path; backslashes count as slashes. */
export function folderName(path: string): string {
  const normalized = path.replace(/\\/g, "/");
  return normalized.slice(normalized.lastIndexOf("/") + 1);
}
