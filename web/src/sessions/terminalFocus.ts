// Asks the view of a session to take the keyboard, for example when the user
// clicks the row of the terminal that is already shown.

const views = new Map<string, () => void>();

export function onFocusRequest(sessionId: string, focus: () => void): () => void {
  views.set(sessionId, focus);
  return () => {
    if (views.get(sessionId) === focus) views.delete(sessionId);
  };
}

export function requestTerminalFocus(sessionId: string): void {
  views.get(sessionId)?.();
}
