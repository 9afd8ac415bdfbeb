// Pure parts of the project rail: the badge text, where a dragged project would land,
// and the order that results from dropping it.

import { firstCharacters } from "../text/characters";

/** Characters of the badge shown in the rail (the badge itself may hold one more). */
export const RAIL_BADGE_CHARS = 3;
/** Pointer travel, in pixels, from which a press on an item becomes a drag. */
export const DRAG_THRESHOLD_PX = 4;

export const railBadgeText = (badge: string) => firstCharacters(badge, RAIL_BADGE_CHARS);

export interface ItemBox {
  top: number;
  height: number;
}

/** Index of the first item (in drawing order) whose vertical middle lies below y, else the count. */
export function dropIndexFor(y: number, items: ItemBox[]): number {
  const index = items.findIndex((item) => item.top + item.height / 2 > y);
  return index === -1 ? items.length : index;
}

/** A drop at the project's own position or right after it moves nothing. */
export function dropMovesProject(fromIndex: number, dropIndex: number | null): boolean {
  return dropIndex !== null && fromIndex !== -1 && dropIndex !== fromIndex && dropIndex !== fromIndex + 1;
}

/** The order after moving `id` to `dropIndex`, or null when nothing would change. */
export function moveToIndex(ids: string[], id: string, dropIndex: number): string[] | null {
  const from = ids.indexOf(id);
  if (from === -1) return null;
  const n = Math.min(Math.max(dropIndex, 0), ids.length);
  if (n === from || n === from + 1) return null;
  const next = ids.filter((other) => other !== id);
  next.splice(from < n ? n - 1 : n, 0, id);
  return next.every((other, i) => other === ids[i]) ? null : next;
}
