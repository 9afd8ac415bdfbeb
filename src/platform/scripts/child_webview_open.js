// Run at the start of the top frame of every page of the VS Code Web views (see
// platform/child_webview.cpp). A window the page opens is never shown: the program sends the
// window's first address to the system browser when the user's own click allows
// it, and closes the window; when the click does not allow it, the program refuses
// the window. The page's window.open() answers as a browser's popup blocker does:
// null for a refused window, so the workbench offers the user its own button to
// open the link anyway, whose click allows it.
// The engine asks the program about the address of a window only when the window
// has no opener, and such an open() answers null whatever the program decided. So
// an empty window is asked for first, which tells the answer; once the address is
// known (at once, or when the page sets it: the workbench opens an empty window and
// gives it its address next), that window is closed and a window of the address,
// without an opener, is asked for in its place, which the click that allowed the
// empty one allows. The page gets a stand-in to set the address on, never the
// program's window itself.
(() => {
  if (window.top !== window) return;
  const open = window.open.bind(window);

  /**
   * @param {string | URL} [url]
   * @returns {WindowProxy | null}
   */
  const openLink = (url) => {
    const first = url === undefined || url === null ? "" : String(url);
    const opened = open("about:blank", "_blank");
    if (!opened) return null;
    let sent = false;
    /** @param {string | URL} address */
    const go = (address) => {
      if (sent) return;
      sent = true;
      opened.close();
      open(String(address), "_blank", "noopener");
    };
    if (first !== "" && first !== "about:blank") go(first);
    const location = { assign: go, replace: go, toString: () => "about:blank" };
    Object.defineProperty(location, "href", { get: () => "about:blank", set: go });
    const standIn = {
      closed: false,
      opener: null,
      close() {
        standIn.closed = true;
      },
      focus() {},
      blur() {},
      postMessage() {},
    };
    Object.defineProperty(standIn, "location", { get: () => location, set: go });
    return /** @type {WindowProxy} */ (/** @type {unknown} */ (standIn));
  };
  window.open = openLink;
})();
