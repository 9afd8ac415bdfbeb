import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import icons from "virtual:file-icons";
import { reloadPluginStore, usePluginStore } from "../plugins";
import { FileIcon } from "./FileIcon";
import { fileIconKey, iconNodeForPath } from "./fileIconKey";
import { ICON_KEYS } from "./iconKeys";

const file = (name: string) => ({ name, isDir: false, extension: name.includes(".") ? name.split(".").pop()! : "" });
const folder = (name: string) => ({ name, isDir: true });

describe("choosing an icon", () => {
  it.each([
    [file("Package.json"), false, "file-type-npm"],
    [file("README.md"), false, "file-type-markdown"],
    [file("photo.JPG"), false, "file-type-image"],
    [file("archive.tar.gz"), false, "default-file"],
    [file("Dockerfile"), false, "file-type-docker"],
    [file("Makefile"), false, "default-file"],
    [file("tsconfig.json"), false, "file-type-tsconfig"],
    [file("main.tsx"), false, "file-type-reactts"],
    [folder("Components"), false, "folder-type-component"],
    [folder("Components"), true, "folder-type-component-opened"],
    [folder("misc"), false, "default-folder"],
    [folder("misc"), true, "default-folder-opened"],
    [folder("node_modules"), true, "folder-type-node-opened"],
  ])("%o (open %s) shows %s", (node, open, key) => {
    expect(fileIconKey(node, open)).toBe(key);
  });

  it("takes the whole name as the extension of a tab without a dot", () => {
    expect(iconNodeForPath("/p/src/Makefile")).toEqual({ name: "Makefile", isDir: false, extension: "Makefile" });
    expect(fileIconKey(iconNodeForPath("C:\\p\\app.ts"))).toBe("file-type-typescript");
  });

  it("embeds exactly the seventy drawings of the set's keys", () => {
    expect(ICON_KEYS).toHaveLength(70);
    expect(Object.keys(icons).sort()).toEqual([...ICON_KEYS].sort());
    for (const key of ICON_KEYS) expect(icons[key].body).toMatch(/^<(path|g|defs|circle|rect|polygon|linearGradient|radialGradient|ellipse)/);
  });
});

describe("the icon element", () => {
  beforeEach(() => {
    localStorage.clear();
    reloadPluginStore();
  });
  afterEach(cleanup);

  it("switches between drawings and text marks with the icon capability, without reloading", () => {
    const { container, rerender } = render(
      <>
        <FileIcon node={folder("src")} open />
        <FileIcon node={folder("src")} />
        <FileIcon node={file("a.ts")} />
      </>,
    );
    const svgs = () => [...container.querySelectorAll("svg")].map((s) => s.getAttribute("data-icon"));
    expect(svgs()).toEqual(["folder-type-src-opened", "folder-type-src", "file-type-typescript"]);
    expect(container.querySelector("svg")!.getAttribute("viewBox")).toBe("0 0 32 32");
    expect(container.querySelector("svg")!.getAttribute("aria-hidden")).toBe("true");

    act(() => usePluginStore.getState().setPluginEnabled("vantorel.vscode-icons", false));
    rerender(
      <>
        <FileIcon node={folder("src")} open />
        <FileIcon node={folder("src")} />
        <FileIcon node={file("a.ts")} />
      </>,
    );
    expect(svgs()).toEqual([]);
    expect(container.textContent).toBe("v>.");
  });
});
