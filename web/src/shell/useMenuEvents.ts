// For the page's whole life: the menu bar's edit events go to the edit routing.

import { useEffect } from "react";
import { onMenuEvent, type MenuEventName, type Unlisten } from "../api";
import { installPasteListener, routeEditCommand, type EditCommand } from "../editing/editRouting";

export const EDIT_MENU_EVENTS: [MenuEventName, EditCommand][] = [
  ["menu:cut", "cut"],
  ["menu:copy", "copy"],
  ["menu:paste", "paste"],
  ["menu:selectAll", "selectAll"],
  ["menu:undo", "undo"],
  ["menu:redo", "redo"],
];

export function useMenuEvents(): void {
  useEffect(() => {
    let disposed = false;
    const unlisteners: Unlisten[] = [];
    const removePaste = installPasteListener();
    for (const [event, command] of EDIT_MENU_EVENTS) {
      onMenuEvent(event, () => void routeEditCommand(command))
        .then((unlisten) => (disposed ? unlisten() : unlisteners.push(unlisten)))
        .catch((error) => console.error(`Failed to subscribe to ${event}:`, error));
    }
    return () => {
      disposed = true;
      removePaste();
      unlisteners.forEach((unlisten) => unlisten());
    };
  }, []);
}
