// Counts the key and button events a view's page has been given, in a script
// world of its own that no page script can reach, for the window's input queue
// (platform/input_order.cpp). The queue asks `__vantorelInputSeen()`; the answer
// comes once the page has drawn twice since, so that what the page took in is
// also on the screen (a workbench applies what was typed in its next frames).
// The counts are those of the moment of the question; whether the page has the
// keyboard, and which view the main page is about to give it to, are those of
// the moment of the answer (the page learns of its focus, and sets the promise in
// its handlers, a little after the events that caused them).
(() => {
  if (window.top !== window) return;
  let keys = 0;
  let buttons = 0;
  const key = () => {
    keys += 1;
  };
  const button = () => {
    buttons += 1;
  };
  addEventListener("keydown", key, true);
  addEventListener("keyup", key, true);
  addEventListener("mousedown", button, true);
  addEventListener("mouseup", button, true);

  /** @returns {Promise<void>} */
  const drawnTwice = () =>
    new Promise((resolve) => {
      // A hidden page draws nothing: there is nothing to wait for.
      if (document.visibilityState === "hidden") resolve();
      else requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    });

  /** @returns {Promise<import("./page_scripts").InputSeen>} */
  window.__vantorelInputSeen = () => {
    const counted = {
      keys,
      buttons,
      // Keys and clicks inside a frame of the page are that frame's: not counted here.
      framed: document.activeElement instanceof HTMLIFrameElement,
    };
    return drawnTwice().then(() => ({
      ...counted,
      focused: document.hasFocus(),
      awaits: document.documentElement.getAttribute("data-keyboard-awaits") ?? "",
    }));
  };
})();
