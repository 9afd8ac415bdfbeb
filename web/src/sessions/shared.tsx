// Helpers of other parts of the page that the sessions UI uses, gathered in one
// place: the native menu, edit routing, line icons, the VS Code Web view and the
// About panel.
export { MENU_SEPARATOR, showContextMenu, type MenuEntry } from "../ui/nativeMenu";
export { clearFocusedTerminal, routeEditCommand, setFocusedTerminal } from "../editing/editRouting";
export { LineIcon, type LineIconName } from "../ui/LineIcon";

/** Hides the VS Code Web child view; nothing to hide until that view exists. */
export function hideVsCodeWebView(): void {}
export { UpdateAboutPanel } from "../updates/UpdateAboutPanel";
