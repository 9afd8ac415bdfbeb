// The active project's tabs in the order they were opened, with the unsaved mark, the
// close button and the tab menu. Tabs beyond the strip's width are reached with the
// mouse wheel, and the shown tab is always scrolled into view. A click on a tab puts the
// keyboard in its editor; the close button never takes it.

import { useEffect, useRef } from "react";
import { showContextMenu, MENU_SEPARATOR } from "../../ui/nativeMenu";
import { basename } from "../paths";
import { FileIcon } from "../icons";
import { closeAllTabs, closeTabAsking, focusShownEditor, useDocumentStore } from "./documents";
import { useTabsStore, type EditorTab } from "./tabsStore";

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

/** Lines of a wheel that scrolls by lines, in pixels. */
const WHEEL_LINE_PX = 16;

/** How far a wheel turn moves the strip sideways: an up-down wheel moves it too. */
export function wheelScrollDelta(e: Pick<WheelEvent, "deltaX" | "deltaY" | "deltaMode">, pageWidth: number): number {
  const delta = Math.abs(e.deltaX) >= Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (e.deltaMode === 1) return delta * WHEEL_LINE_PX;
  if (e.deltaMode === 2) return delta * pageWidth;
  return delta;
}

export function TabStrip({ tabs, shownId, projectId }: { tabs: EditorTab[]; shownId: string | null; projectId: string }) {
  const docs = useDocumentStore((s) => s.docs);
  const setActive = useTabsStore((s) => s.setActive);
  const strip = useRef<HTMLDivElement | null>(null);
  const hasTabs = tabs.length > 0;

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const delta = wheelScrollDelta(e, el.clientWidth);
      if (delta === 0 || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += delta;
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [hasTabs]);

  const tabCount = tabs.length;
  useEffect(() => {
    if (shownId === null) return;
    const el = [...(strip.current?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [])].find((t) => t.dataset.tabId === shownId);
    el?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [shownId, tabCount]);

  if (tabs.length === 0) {
    return <div className="flex h-full items-center px-[9.75px] text-[12px] text-(--color-text-muted)">No file open</div>;
  }
  return (
    <div ref={strip} role="tablist" className="flex h-full overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
      {tabs.map((tab) => {
        const name = basename(tab.filePath);
        const deleted = !!docs[tab.id]?.meta?.deleted;
        const shown = tab.id === shownId;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={shown}
            data-tab-id={tab.id}
            data-tab-path={tab.filePath}
            title={deleted ? `${tab.filePath} (deleted)` : tab.filePath}
            className={`group flex h-[29.25px] shrink-0 cursor-pointer items-center gap-[4.875px] border-r border-(--color-border-subtle) px-[9.75px] text-[12px] ${
              shown
                ? "bg-(--color-bg-base) text-(--color-text-primary)"
                : "text-(--color-text-muted) hover:bg-(--color-bg-elevated) hover:text-(--color-text-secondary)"
            }`}
            onClick={() => {
              setActive(tab.id);
              // Another tab's editor, made now, takes the keyboard; the shown one is given it.
              if (shown) focusShownEditor();
            }}
            onContextMenu={(e) => {
              setActive(tab.id);
              void showContextMenu(e, [
                { text: "Close", accelerator: "CmdOrCtrl+W", action: () => void closeTabAsking(tab.id) },
                MENU_SEPARATOR,
                { text: "Close All", action: () => void closeAllTabs(projectId) },
              ]);
            }}
          >
            <FileIcon node={{ name, isDir: false, extension: extensionOf(name) }} />
            <span
              className={`max-w-[140px] truncate ${deleted ? "italic line-through opacity-70" : ""}`}
            >
              {name}
            </span>
            {tab.isDirty && (
              <span aria-label="Unsaved changes" className="text-[10px] text-(--color-accent)">
                ●
              </span>
            )}
            <button
              type="button"
              aria-label={`Close ${name}`}
              className="text-[10px] opacity-0 group-hover:opacity-100 focus:opacity-100"
              // A press leaves the keyboard where it is (in the editor): the button would keep it.
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => {
                e.stopPropagation();
                void closeTabAsking(tab.id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
