// In-memory stand-in for the host bridge: the same surface as the real bridge, with
// every host object replaced by plain maps, so views and tests run without a host.
// `mockHost` lets tests answer commands, inspect calls and drive windows and events.

import type {
  AppWindow,
  DownloadEvent,
  HostEvent,
  MessageOptions,
  OpenDirectoryOptions,
  UnlistenFn,
  UpdateCheckOptions,
  UpdateInfo,
  WindowOptions,
} from "./types";

export type * from "./types";

/** How the stand-in's updater answers; a missing operation fails. */
export interface MockUpdater {
  check?: (options: UpdateCheckOptions) => UpdateInfo | null | Promise<UpdateInfo | null>;
  download?: (rid: number, onEvent: (event: DownloadEvent) => void) => void | Promise<void>;
  install?: (rid: number) => void | Promise<void>;
}

type InvokeHandler = (command: string, args: Record<string, unknown>) => unknown;

interface MockWindowState {
  label: string;
  options: WindowOptions;
  title: string;
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  fullscreen: boolean;
}

interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
}

const state = {
  label: "main",
  invokeHandler: null as InvokeHandler | null,
  calls: [] as InvokeCall[],
  listeners: new Map<string, Set<(event: HostEvent<unknown>) => void>>(),
  emitted: [] as { target: string | null; event: string; payload: unknown }[],
  windows: new Map<string, MockWindowState>(),
  windowOps: [] as string[],
  createFailure: null as string | null,
  askAnswer: true,
  directoryAnswer: null as string | null,
  openedUrls: [] as string[],
  relaunches: 0,
  messages: [] as string[],
  updater: {} as MockUpdater,
  updaterCalls: [] as string[],
};

export class Channel<T> {
  onmessage: (message: T) => void = () => {};
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  state.calls.push({ command, args });
  if (!state.invokeHandler) throw `no host for command ${command}`;
  return (await state.invokeHandler(command, args)) as T;
}

export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  let set = state.listeners.get(event);
  if (!set) state.listeners.set(event, (set = new Set()));
  const entry = handler as (event: HostEvent<unknown>) => void;
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

function deliver(event: string, payload: unknown): void {
  for (const handler of [...(state.listeners.get(event) ?? [])]) handler({ event, payload });
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  state.emitted.push({ target: null, event, payload });
  deliver(event, payload);
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  state.emitted.push({ target: label, event, payload });
  if (label === state.label) deliver(event, payload);
}

export function currentWindowLabel(): string {
  return state.label;
}

function handleFor(label: string): AppWindow {
  const live = () => {
    const w = state.windows.get(label);
    if (!w) throw `window not found: ${label}`;
    return w;
  };
  const op = (name: string, change: (w: MockWindowState) => void) => async () => {
    change(live());
    state.windowOps.push(`${label}:${name}`);
  };
  return {
    label,
    show: op("show", (w) => (w.visible = true)),
    setFocus: op("setFocus", (w) => (w.focused = true)),
    close: async () => {
      state.windows.delete(label);
      state.windowOps.push(`${label}:close`);
    },
    setTitle: async (title: string) => {
      live().title = title;
      state.windowOps.push(`${label}:setTitle`);
    },
    minimize: op("minimize", (w) => (w.minimized = true)),
    unminimize: op("unminimize", (w) => (w.minimized = false)),
    isMinimized: async () => live().minimized,
    isFullscreen: async () => live().fullscreen,
    setFullscreen: async (fullscreen: boolean) => {
      live().fullscreen = fullscreen;
      state.windowOps.push(`${label}:setFullscreen`);
    },
  };
}

export async function openWindow(label: string, options: WindowOptions): Promise<AppWindow> {
  if (state.createFailure) throw state.createFailure;
  if (state.windows.has(label)) throw `a window labelled ${label} already exists`;
  state.windows.set(label, { label, options, title: options.title, visible: true, focused: true, minimized: false, fullscreen: false });
  state.windowOps.push(`${label}:create`);
  return handleFor(label);
}

export async function getWindow(label: string): Promise<AppWindow | null> {
  return state.windows.has(label) ? handleFor(label) : null;
}

export async function message(text: string, _options?: MessageOptions): Promise<void> {
  state.messages.push(text);
}

export async function ask(text: string, _options?: MessageOptions): Promise<boolean> {
  state.messages.push(text);
  return state.askAnswer;
}

export const confirm = ask;

export async function openDirectory(_options?: OpenDirectoryOptions): Promise<string | null> {
  return state.directoryAnswer;
}

export async function openUrl(url: string): Promise<void> {
  state.openedUrls.push(url);
}

export async function relaunch(): Promise<void> {
  state.relaunches += 1;
}

export async function checkUpdate(options: UpdateCheckOptions = {}): Promise<UpdateInfo | null> {
  state.updaterCalls.push("check");
  if (!state.updater.check) throw "no updater";
  return state.updater.check(options);
}

export async function downloadUpdate(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  state.updaterCalls.push(`download:${rid}`);
  if (!state.updater.download) throw "no updater";
  await state.updater.download(rid, onEvent);
}

export async function installUpdate(rid: number): Promise<void> {
  state.updaterCalls.push(`install:${rid}`);
  if (!state.updater.install) throw "no updater";
  await state.updater.install(rid);
}

export async function closeUpdate(rid: number): Promise<void> {
  state.updaterCalls.push(`close:${rid}`);
}

/** Test controls of the stand-in. */
export const mockHost = {
  reset(label = "main"): void {
    state.label = label;
    state.invokeHandler = null;
    state.calls = [];
    state.listeners.clear();
    state.emitted = [];
    state.windows.clear();
    state.windowOps = [];
    state.createFailure = null;
    state.askAnswer = true;
    state.directoryAnswer = null;
    state.openedUrls = [];
    state.relaunches = 0;
    state.messages = [];
    state.updater = {};
    state.updaterCalls = [];
  },
  setUpdater(updater: MockUpdater): void {
    state.updater = updater;
  },
  get updaterCalls(): readonly string[] {
    return state.updaterCalls;
  },
  get relaunches(): number {
    return state.relaunches;
  },
  get openedUrls(): readonly string[] {
    return state.openedUrls;
  },
  setLabel(label: string): void {
    state.label = label;
  },
  onInvoke(handler: InvokeHandler | null): void {
    state.invokeHandler = handler;
  },
  get calls(): readonly InvokeCall[] {
    return state.calls;
  },
  get emitted() {
    return state.emitted;
  },
  get windowOps(): readonly string[] {
    return state.windowOps;
  },
  window(label: string): Readonly<MockWindowState> | undefined {
    return state.windows.get(label);
  },
  addWindow(label: string, options: Partial<WindowOptions> = {}, minimized = false): void {
    const full = { url: "/", title: label, width: 800, height: 600, ...options };
    state.windows.set(label, { label, options: full, title: full.title, visible: true, focused: false, minimized, fullscreen: false });
  },
  failWindowCreation(error: string | null): void {
    state.createFailure = error;
  },
  /** Delivers a host event to this page's listeners, as if another window or the back end sent it. */
  deliver(event: string, payload?: unknown): void {
    deliver(event, payload);
  },
  listenerCount(event: string): number {
    return state.listeners.get(event)?.size ?? 0;
  },
};
