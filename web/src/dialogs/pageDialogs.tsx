// The page's own modal questions (rename prompt and deletion confirmations):
// drawn in the page, so they work wherever the page does, and answered only
// through their own buttons.
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { useViewStore } from "../stores/viewStore";
import { hideVsCodeWebView } from "../editor/vscode/childView";

interface OpenDialog {
  id: number;
  kind: "prompt" | "confirm";
  message: string;
  value: string;
  resolve: (answer: string | null) => void;
}

let dialogsAsked = 0;
const useDialogStore = create<{ dialog: OpenDialog | null }>()(() => ({ dialog: null }));

function ask(kind: OpenDialog["kind"], message: string, value: string): Promise<string | null> {
  useDialogStore.getState().dialog?.resolve(null);
  useViewStore.getState().setNativeOverlayBlocker("sidebar-dialog", true);
  hideVsCodeWebView();
  return new Promise((resolve) => useDialogStore.setState({ dialog: { id: ++dialogsAsked, kind, message, value, resolve } }));
}

/** Answers the entered text, or null when cancelled. */
export function promptText(message: string, value: string): Promise<string | null> {
  return ask("prompt", message, value);
}

export async function confirmQuestion(message: string): Promise<boolean> {
  return (await ask("confirm", message, "")) !== null;
}

function close(answer: string | null): void {
  const dialog = useDialogStore.getState().dialog;
  useDialogStore.setState({ dialog: null });
  useViewStore.getState().setNativeOverlayBlocker("sidebar-dialog", false);
  dialog?.resolve(answer);
}

export function PageDialogHost() {
  const dialog = useDialogStore((s) => s.dialog);
  useEffect(() => () => {
    if (useDialogStore.getState().dialog) close(null);
  }, []);
  // A new question is a new dialog: its field starts with the question's text.
  return dialog ? <PageDialog key={dialog.id} dialog={dialog} /> : null;
}

function PageDialog({ dialog }: { dialog: OpenDialog }) {
  const [value, setValue] = useState(dialog.value);
  const inputRef = useRef<HTMLInputElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    // The prompt's text is selected, so typing replaces it.
    if (inputRef.current) {
      inputRef.current.focus();
      inputRef.current.select();
    } else {
      okRef.current?.focus();
    }
  }, []);

  return (
    <div className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/80" role="presentation">
      <form
        role="dialog"
        aria-modal="true"
        aria-label={dialog.message}
        className="w-[380px] max-w-full rounded-lg border border-(--color-border) bg-(--color-bg-elevated) p-4 shadow-2xl"
        onSubmit={(e) => {
          e.preventDefault();
          close(dialog.kind === "prompt" ? value : "yes");
        }}
      >
        <p className="mb-3 text-[13px] text-(--color-text-primary)">{dialog.message}</p>
        {dialog.kind === "prompt" && (
          <input
            ref={inputRef}
            aria-label={dialog.message}
            className="mb-3 h-[35.75px] w-full rounded-md border border-(--color-border) bg-(--color-bg-base) px-2 text-[14px] outline-none focus:border-(--color-accent)"
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="px-3 py-1 text-[13px] text-(--color-text-secondary)" onClick={() => close(null)}>
            Cancel
          </button>
          <button
            ref={okRef}
            type="submit"
            className="rounded-md border border-(--color-accent) bg-(--color-accent) px-3 py-1 text-[13px] font-semibold text-black hover:bg-(--color-accent-hover)"
          >
            OK
          </button>
        </div>
      </form>
    </div>
  );
}
