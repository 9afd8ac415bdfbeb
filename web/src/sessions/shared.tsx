// Helpers of other parts of the page that the sessions UI uses, gathered in one
// place: the native menu, edit routing, line icons, the VS Code Web view and the
// About panel.
export { MENU_SEPARATOR, showContextMenu, type MenuEntry } from "../ui/nativeMenu";
export { clearFocusedTerminal, routeEditCommand, setFocusedTerminal } from "../editing/editRouting";
export { LineIcon, type LineIconName } from "../ui/LineIcon";
export { hideVsCodeWebView } from "../editor/vscode/childView";
export { UpdateAboutPanel } from "../updates/UpdateAboutPanel";
