// The GPU renderer of a terminal view, held only while the view is shown: each
// renderer keeps a GPU context of its own (under a software rasteriser about
// 11 MB of the page's memory), and a hidden terminal draws nothing. A view that
// is hidden gives its context back and draws with the emulator's default
// renderer, which costs nothing while out of sight; shown again, it takes the
// GPU renderer back and draws its whole screen in the first frame it is seen.
// The context is given back only once the frame that hides the view has been
// painted: the compositor may show the screen as it stood a moment longer (while
// the view shown instead sets up its renderer), and a context given back before
// would leave it an empty one.
import type { Terminal } from "@xterm/xterm";
import type { WebglAddon } from "@xterm/addon-webgl";
import { drawWholeScreenNow } from "./terminalDraw";

type WebglModule = typeof import("@xterm/addon-webgl");

let webglSupport: boolean | null = null;
let webglModule: WebglModule | null = null;
let webglLoading: Promise<WebglModule> | null = null;

/** Whether the page has WebGL: probed once, the probe's context given back at once. */
export function supportsWebgl(): boolean {
  if (webglSupport !== null) return webglSupport;
  try {
    const canvas = document.createElement("canvas");
    const attributes = { antialias: false, depth: false, preserveDrawingBuffer: false };
    const gl = (canvas.getContext("webgl2", attributes) ?? canvas.getContext("webgl", attributes)) as
      | WebGLRenderingContext
      | null;
    gl?.getExtension("WEBGL_lose_context")?.loseContext();
    webglSupport = Boolean(gl);
  } catch {
    webglSupport = false;
  }
  return webglSupport;
}

/** The renderer's script, fetched once for the whole page. */
function loadWebgl(): Promise<WebglModule> {
  webglLoading ??= import("@xterm/addon-webgl").then((module) => (webglModule = module));
  return webglLoading;
}

export interface GpuRendererHost {
  term: Terminal;
  /** Carries the `renderer` data attribute: "loading", "webgl" or "canvas". */
  host: HTMLElement;
  /** The GPU renderer has been loaded into the emulator. */
  loaded: () => void;
}

export class GpuRenderer {
  private addon: WebglAddon | null = null;
  private context: WebGL2RenderingContext | null = null;
  private contextLoss: { dispose(): void } | null = null;
  private shown = false;
  private waiting = false;
  /** The hide whose drop waits for the frame that hides the view (0: none). */
  private dropping = 0;
  private hides = 0;
  /** The GPU renderer failed or lost its context: the default renderer stays for good. */
  private failed = !supportsWebgl();
  private disposed = false;

  constructor(private readonly view: GpuRendererHost) {
    view.host.dataset.renderer = "canvas";
  }

  /** The view is on show: it takes the GPU renderer (at once once its script is here). */
  show(): void {
    this.shown = true;
    if (this.addon) {
      // Shown again before its context was given back: the renderer stays, its
      // screen drawn in this frame as after any other time out of sight.
      if (this.dropping) {
        this.dropping = 0;
        drawWholeScreenNow(this.view.term);
      }
      return;
    }
    if (this.failed || this.disposed) return;
    if (webglModule) {
      this.attach(webglModule);
      return;
    }
    this.view.host.dataset.renderer = "loading";
    if (this.waiting) return;
    this.waiting = true;
    loadWebgl().then(
      (module) => {
        this.waiting = false;
        if (this.disposed || this.addon || this.failed) return;
        if (this.shown) this.attach(module);
        else this.view.host.dataset.renderer = "canvas";
      },
      (error) => {
        this.waiting = false;
        if (this.disposed) return;
        this.failed = true;
        this.view.host.dataset.renderer = "canvas";
        console.warn("Failed to load WebGL terminal renderer, using default renderer.", error);
      },
    );
  }

  /** The view is out of sight: its GPU context is given back after the frame that hides it. */
  hide(): void {
    this.shown = false;
    if (!this.addon) {
      if (!this.disposed) this.view.host.dataset.renderer = "canvas";
      return;
    }
    const ticket = ++this.hides;
    this.dropping = ticket;
    // An animation frame's callbacks run before its paint; a task they start, after it.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (this.dropping !== ticket) return;
        this.dropping = 0;
        this.drop();
        this.view.host.dataset.renderer = "canvas";
      }, 0),
    );
  }

  dispose(): void {
    this.disposed = true;
    this.dropping = 0;
    this.drop();
  }

  private attach(module: WebglModule): void {
    const { term, host } = this.view;
    const screen = term.element?.querySelector(".xterm-screen") ?? term.element;
    const before = new Set(screen?.querySelectorAll("canvas") ?? []);
    const addon = new module.WebglAddon();
    try {
      term.loadAddon(addon);
    } catch (error) {
      addon.dispose();
      this.failed = true;
      host.dataset.renderer = "canvas";
      console.warn("WebGL terminal renderer unavailable, using default renderer.", error);
      return;
    }
    this.addon = addon;
    // The renderer's context, given back when it is dropped (its other new canvas is a 2D one).
    this.context =
      [...(screen?.querySelectorAll("canvas") ?? [])]
        .filter((c) => !before.has(c))
        .map((c) => c.getContext("webgl2"))
        .find((gl) => gl !== null) ?? null;
    host.dataset.renderer = "webgl";
    this.contextLoss = addon.onContextLoss(() => {
      this.failed = true;
      host.dataset.renderer = "canvas";
      this.drop();
    });
    drawWholeScreenNow(term);
    this.view.loaded();
  }

  private drop(): void {
    this.contextLoss?.dispose();
    this.contextLoss = null;
    this.addon?.dispose();
    this.addon = null;
    // The emulator forgets the canvas; its context would live on until the page's
    // next garbage collection.
    if (this.context && !this.context.isContextLost()) this.context.getExtension("WEBGL_lose_context")?.loseContext();
    this.context = null;
  }
}
