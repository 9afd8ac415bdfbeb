// The narrow column of project badges: select on click, reorder by dragging, add.

import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import type { Project } from "../api";
import { useProjects } from "../projects/useProjects";
import { showContextMenu } from "../ui/nativeMenu";
import { DRAG_THRESHOLD_PX, dropIndexFor, dropMovesProject, moveToIndex, railBadgeText } from "./railLogic";

interface DragStart {
  projectId: string;
  pointerId: number;
  x: number;
  y: number;
  dragging: boolean;
}

interface HoverCard {
  title: string;
  detail?: string;
  left: number;
  top: number;
}

/** Gap, in pixels, between an item and its hover card. */
const HOVER_CARD_GAP_PX = 6.5;

export function ProjectRail({ onAddProject }: { onAddProject: () => void }) {
  const { projects, activeProjectId, activateProject, reorderProjects } = useProjects();
  const listRef = useRef<HTMLDivElement>(null);
  const dragStart = useRef<DragStart | null>(null);
  const suppressClick = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const [dropIndex, setDropIndex] = useState<number | null>(null);
  const [hoveredId, setHoveredId] = useState<string | null>(null);
  const [hoverCard, setHoverCard] = useState<HoverCard | null>(null);
  const [hoverVisible, setHoverVisible] = useState(false);
  const draggable = projects.length > 1;

  useEffect(() => () => clearTimeout(suppressClick.current?.timer), []);

  const itemBoxes = () =>
    Array.from(listRef.current?.querySelectorAll<HTMLElement>("[data-project-rail-item]") ?? []).map((el) => {
      const rect = el.getBoundingClientRect();
      return { top: rect.top, height: rect.height };
    });

  const suppressNextClick = (id: string) => {
    clearTimeout(suppressClick.current?.timer);
    const timer = setTimeout(() => {
      suppressClick.current = null;
    }, 0);
    suppressClick.current = { id, timer };
  };

  const clearDrag = () => {
    dragStart.current = null;
    setDraggedId(null);
    setDropIndex(null);
  };

  const moveProject = (id: string, index: number) => {
    const next = moveToIndex(
      projects.map((p) => p.id),
      id,
      index,
    );
    if (next) reorderProjects(next).catch((error) => console.error("Failed to reorder projects:", error));
  };

  const onPointerDown = (project: Project, e: ReactPointerEvent<HTMLDivElement>) => {
    if (!draggable || e.button !== 0) return;
    dragStart.current = { projectId: project.id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, dragging: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const start = dragStart.current;
    if (!start || start.pointerId !== e.pointerId) return;
    if (!start.dragging) {
      if (Math.hypot(e.clientX - start.x, e.clientY - start.y) < DRAG_THRESHOLD_PX) return;
      start.dragging = true;
      setDraggedId(start.projectId);
    }
    e.preventDefault();
    setDropIndex(dropIndexFor(e.clientY, itemBoxes()));
  };

  const onPointerUp = (project: Project, e: ReactPointerEvent<HTMLDivElement>) => {
    const start = dragStart.current;
    if (!start || start.pointerId !== e.pointerId) {
      if (!draggable && e.button === 0) {
        // A single project is selected on release, like a press without a drag.
        suppressNextClick(project.id);
        activateProject(project.id);
      }
      return;
    }
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    const index = dropIndexFor(e.clientY, itemBoxes());
    const dragged = start.dragging;
    clearDrag();
    suppressNextClick(project.id);
    if (dragged) moveProject(start.projectId, index);
    else activateProject(project.id);
  };

  const onPointerCancel = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    clearDrag();
  };

  const onClick = (project: Project) => {
    if (suppressClick.current?.id === project.id) {
      clearTimeout(suppressClick.current.timer);
      suppressClick.current = null;
      return;
    }
    activateProject(project.id);
  };

  const showHover = (el: HTMLElement, title: string, detail?: string) => {
    const rect = el.getBoundingClientRect();
    setHoverCard({ title, detail, left: rect.right + HOVER_CARD_GAP_PX, top: rect.top + rect.height / 2 });
    setHoverVisible(true);
  };

  const draggedIndex = draggedId ? projects.findIndex((p) => p.id === draggedId) : -1;
  const markerIndex = draggedId && dropMovesProject(draggedIndex, dropIndex) ? dropIndex : null;

  return (
    <div
      className="flex h-full w-(--width-rail) min-w-(--width-rail) flex-col items-center gap-1.5 border-r border-(--color-border) bg-(--color-bg-surface) py-3"
      onContextMenu={(e) => {
        clearDrag();
        void showContextMenu(e, [{ text: "Add Project", action: onAddProject }]);
      }}
    >
      <div
        ref={listRef}
        className="flex min-h-0 w-full flex-1 flex-col items-center gap-1.5 overflow-x-hidden overflow-y-auto"
        onScroll={() => setHoverVisible(false)}
      >
        {projects.map((project, index) => {
          const selected = project.id === activeProjectId;
          const hovered = hoveredId === project.id;
          const background = selected ? project.color : `${project.color}${hovered ? "55" : "33"}`;
          return (
            <div
              key={project.id}
              data-project-rail-item="true"
              data-project-id={project.id}
              title={`${project.name}\n${project.path}`}
              className={[
                "relative py-0.5",
                draggable ? "cursor-grab touch-none select-none active:cursor-grabbing" : "",
                draggedId === project.id ? "opacity-45" : "",
              ].join(" ")}
              onPointerDown={(e) => onPointerDown(project, e)}
              onPointerMove={onPointerMove}
              onPointerUp={(e) => onPointerUp(project, e)}
              onPointerCancel={onPointerCancel}
              onPointerEnter={(e) => {
                setHoveredId(project.id);
                showHover(e.currentTarget, project.name, project.path);
              }}
              onPointerLeave={() => {
                setHoveredId(null);
                setHoverVisible(false);
              }}
            >
              {markerIndex === index && <DropMarker edge="top" />}
              <button
                type="button"
                aria-label={project.name}
                aria-pressed={selected}
                className="vanto-rail-item flex size-9 items-center justify-center overflow-hidden rounded-md text-xs font-bold transition-colors"
                style={
                  {
                    background,
                    color: selected ? "#ffffff" : project.color,
                    "--rail-item-ring": selected ? project.color : "transparent",
                  } as CSSProperties
                }
                onClick={() => onClick(project)}
              >
                <span className="block max-w-[32px] overflow-hidden text-center whitespace-nowrap">
                  {railBadgeText(project.badge)}
                </span>
              </button>
              {markerIndex === projects.length && index === projects.length - 1 && <DropMarker edge="bottom" />}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        title="Add Project"
        aria-label="Add Project"
        className="vanto-rail-add flex size-10 shrink-0 items-center justify-center rounded-md border border-(--color-accent) bg-(--color-accent) text-xl font-semibold text-black transition-colors hover:border-(--color-accent-hover) hover:bg-(--color-accent-hover)"
        onClick={onAddProject}
        onPointerEnter={(e) => showHover(e.currentTarget, "Add Project")}
        onPointerLeave={() => setHoverVisible(false)}
      >
        +
      </button>
      {hoverCard && (
        <div
          aria-hidden="true"
          className="pointer-events-none fixed z-30 max-w-[200px] -translate-y-1/2 rounded-md border border-(--color-border) bg-(--color-bg-overlay) px-2 py-1 transition-opacity"
          style={{ left: hoverCard.left, top: hoverCard.top, opacity: hoverVisible ? 1 : 0 }}
        >
          <div className="truncate font-medium">{hoverCard.title}</div>
          {hoverCard.detail && (
            <div className="truncate text-[10px] text-(--color-text-muted)">{hoverCard.detail}</div>
          )}
        </div>
      )}
    </div>
  );
}

function DropMarker({ edge }: { edge: "top" | "bottom" }) {
  return (
    <div
      aria-hidden="true"
      data-drop-marker={edge}
      className={`pointer-events-none absolute left-1/2 h-px w-9 -translate-x-1/2 rounded-full bg-(--color-accent) ${
        edge === "top" ? "top-0" : "bottom-0"
      }`}
    />
  );
}
