// Whether something modal holds the keyboard: one of the page's dialogs, prompts
// or forms (each marked aria-modal), or a native menu that is open. Code that
// moves the focus by itself (a terminal taking it back when the window regains
// the focus) leaves it alone while this is so.

let openMenus = 0;

/** Marks a native menu open until the returned function is called. */
export function holdMenuOpen(): () => void {
  openMenus += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    openMenus -= 1;
  };
}

export function modalIsOpen(): boolean {
  return openMenus > 0 || document.querySelector('[aria-modal="true"]') !== null;
}

/** True when `target` is a text field, list, tree or editable region outside `inside`. */
export function isFieldOutside(target: EventTarget | null, inside: Element): boolean {
  if (!(target instanceof HTMLElement) || inside.contains(target)) return false;
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable ||
    target.getAttribute("role") === "tree"
  );
}
