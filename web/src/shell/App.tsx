// Root of the page: title bar, project rail, resizable sidebar and main area, status bar.

import { Group, Panel, Separator } from "react-resizable-panels";
import { MainArea } from "../sessions/MainArea";
import { Sidebar } from "../sessions/Sidebar";

export function App() {
  const noop = () => {};
  return (
    <div className="flex h-full w-full flex-col bg-(--color-bg-base)">
      <header className="h-(--height-titlebar) shrink-0 border-b border-(--color-border) bg-(--color-bg-surface)" />
      <div className="flex min-h-0 flex-1">
        <nav className="w-(--width-rail) shrink-0 border-r border-(--color-border) bg-(--color-bg-surface)" />
        <Group orientation="horizontal" className="min-w-0 flex-1">
          <Panel defaultSize="12%" minSize="12%" maxSize="21%">
            <Sidebar onAddProject={noop} onEditProject={noop} onRemoveProject={noop} />
          </Panel>
          <Separator className="w-px bg-(--color-border-subtle) hover:bg-(--color-accent)" />
          <Panel minSize="12%">
            <MainArea />
          </Panel>
        </Group>
      </div>
      <footer className="h-(--height-statusbar) shrink-0 border-t border-(--color-border) bg-(--color-bg-surface)" />
    </div>
  );
}
