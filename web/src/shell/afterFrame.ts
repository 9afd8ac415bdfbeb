// Work put off until the page has drawn a frame.

/**
 * Runs `work` once, after the next frame has been drawn (a turn after its callback),
 * or after `limitMs` if no frame comes first: a page that cannot be seen draws none.
 */
export function afterFrame(work: () => void, limitMs: number): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, limitMs);
}
