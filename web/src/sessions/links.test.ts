import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => {
  const actual = await importOriginal<Record<string, unknown>>();
  return { ...actual, openExternal: vi.fn(async () => null) };
});

import * as api from "../api";
import { openTerminalLink } from "./links";

const client = vi.mocked(api);

describe("links in terminal output", () => {
  beforeEach(() => {
    vi.resetAllMocks();
    client.openExternal.mockResolvedValue(null);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it.each([
    ["https://example.com/a?b=c", "https://example.com/a?b=c"],
    ["http://127.0.0.1:3000", "http://127.0.0.1:3000/"],
    ["HTTPS://Example.com", "https://example.com/"],
  ])("opens %s in the system browser", (uri, opened) => {
    openTerminalLink(uri);
    expect(client.openExternal).toHaveBeenCalledWith(opened);
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", "ftp://example.com", "vscode://x", "not a link", ""])(
    "refuses %j",
    (uri) => {
      openTerminalLink(uri);
      expect(client.openExternal).not.toHaveBeenCalled();
    },
  );
});
