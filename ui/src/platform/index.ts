// The host bridge: the only front-end code that touches the objects the desktop program
// injects into its pages. Everything crosses as JSON text, so key order survives the trip.
//
// The program injects `window.__orbiskHost` before any page script runs:
//   key      this run's invocation key (sent with every message)
//   label    the label of the window this page lives in
//   post     (text) => Promise<string>   one message to the back end, its reply text
//   receive  (fn) => void                 sets the receiver of host messages and hands it
//                                         every message that arrived before
//   automation true while a driving session (end-to-end tests) runs the program
// A reply text is {"ok": value} or {"err": "failure text"}. Host messages are
// {"kind":"event","event":...,"payload":...} and {"kind":"channel","id":n,"message":...}.
// Files dropped on a window arrive as the events "drag-enter" {paths, position},
// "drag-over" {position}, "drag-drop" {paths, position} and "drag-leave" (null).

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

interface HostObject {
  readonly key: string;
  readonly label: string;
  readonly automation: boolean;
  post(text: string): Promise<string>;
  receive(receiver: (text: string) => void): void;
}

declare global {
  interface Window {
    __orbiskHost?: HostObject;
  }
}

function host(): HostObject {
  const found = typeof window !== "undefined" ? window.__orbiskHost : undefined;
  if (!found) throw "the desktop host is not available";
  return found;
}

// ---- messages to the back end -------------------------------------------------------------

const CHANNEL_TAG = "__orbiskChannel";
const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/** A per-call stream of messages from the back end (`onProgress`, `onInitial`). */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor() {
    this.id = nextChannelId++;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** How the channel travels inside a command's arguments. */
  toJSON(): Record<string, number> {
    return { [CHANNEL_TAG]: this.id };
  }
}

async function request(message: Record<string, unknown>): Promise<unknown> {
  const h = host();
  const replyText = await h.post(JSON.stringify({ key: h.key, ...message }));
  const reply = JSON.parse(replyText) as { ok?: unknown; err?: string };
  if ("err" in reply) throw reply.err;
  return reply.ok;
}

/** Runs a back-end command; rejects with the command's failure string. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await request({ kind: "invoke", command, args })) as T;
  } finally {
    // A call's channel messages all arrive before its reply.
    for (const value of Object.values(args)) if (value instanceof Channel) channels.delete(value.id);
  }
}

// ---- messages from the back end -----------------------------------------------------------

const listeners = new Map<string, Set<(event: HostEvent<unknown>) => void>>();
let receiving = false;

function dispatch(text: string): void {
  let message: { kind?: string; event?: string; payload?: unknown; id?: number; message?: unknown };
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (message.kind === "event" && typeof message.event === "string") {
    for (const handler of [...(listeners.get(message.event) ?? [])]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error(`listener of ${message.event} failed`, error);
      }
    }
  } else if (message.kind === "channel" && typeof message.id === "number") {
    const channel = channels.get(message.id);
    if (channel) channel.onmessage(message.message);
  }
}

function startReceiving(): void {
  if (receiving) return;
  const h = typeof window !== "undefined" ? window.__orbiskHost : undefined;
  if (!h) return;
  receiving = true;
  h.receive(dispatch);
}

startReceiving();

// The host delivers an event only to windows that asked for it: one host-side
// registration per event name, shared by all its handlers here.
const registrations = new Map<string, Promise<unknown>>();

export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  startReceiving();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = handler as (event: HostEvent<unknown>) => void;
  set.add(entry);
  let registration = registrations.get(event);
  if (!registration) {
    registration = request({ kind: "listen", event });
    registrations.set(event, registration);
  }
  try {
    await registration;
  } catch (error) {
    if (registrations.get(event) === registration) registrations.delete(event);
    set.delete(entry);
    if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    throw error;
  }
  const handlers = set;
  return () => {
    handlers.delete(entry);
    if (handlers.size === 0 && listeners.get(event) === handlers) {
      listeners.delete(event);
      registrations.delete(event);
      request({ kind: "unlisten", event }).catch(() => {});
    }
  };
}

/** Sends an event to every window (this one included). */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await request({ kind: "emit", event, payload: payload ?? null });
}

/** Sends an event to the window with this label only. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await request({ kind: "emit", target: label, event, payload: payload ?? null });
}

export function currentWindowLabel(): string {
  const h = typeof window !== "undefined" ? window.__orbiskHost : undefined;
  return h ? h.label : "main";
}

// ---- windows --------------------------------------------------------------------------------

function windowRequest(op: string, label: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  return request({ kind: "window", op, label, ...extra });
}

function handleFor(label: string): AppWindow {
  const op = (name: string) => async () => {
    await windowRequest(name, label);
  };
  return {
    label,
    show: op("show"),
    setFocus: op("setFocus"),
    close: op("close"),
    setTitle: async (title: string) => {
      await windowRequest("setTitle", label, { title });
    },
    minimize: op("minimize"),
    unminimize: op("unminimize"),
    isMinimized: async () => (await windowRequest("isMinimized", label)) === true,
    isFullscreen: async () => (await windowRequest("isFullscreen", label)) === true,
    setFullscreen: async (fullscreen: boolean) => {
      await windowRequest("setFullscreen", label, { fullscreen });
    },
  };
}

/** Opens a new window; rejects when one with this label is already open. */
export async function openWindow(label: string, options: WindowOptions): Promise<AppWindow> {
  await windowRequest("create", label, { options });
  return handleFor(label);
}

/** The open window with this label, or null. */
export async function getWindow(label: string): Promise<AppWindow | null> {
  return (await windowRequest("exists", label)) === true ? handleFor(label) : null;
}

// ---- dialogs, opener, restart ---------------------------------------------------------------

export async function message(text: string, options?: MessageOptions): Promise<void> {
  await request({ kind: "dialog", op: "message", text, title: options?.title ?? null, level: options?.kind ?? "info" });
}

/** A yes/no question; resolves true for yes. */
export async function ask(text: string, options?: MessageOptions): Promise<boolean> {
  const answer = await request({
    kind: "dialog",
    op: "ask",
    text,
    title: options?.title ?? null,
    level: options?.kind ?? "info",
  });
  return answer === true;
}

export const confirm = ask;

/** The folder the user picked, or null when the chooser was cancelled. */
export async function openDirectory(options?: OpenDirectoryOptions): Promise<string | null> {
  const answer = await request({
    kind: "dialog",
    op: "openDirectory",
    title: options?.title ?? null,
    defaultPath: options?.defaultPath ?? null,
  });
  return typeof answer === "string" ? answer : null;
}

/** Hands an http(s), mailto or tel address to the system's opener. */
export async function openUrl(url: string): Promise<void> {
  await request({ kind: "opener", url });
}

/** Restarts the program. */
export async function relaunch(): Promise<void> {
  await request({ kind: "relaunch" });
}

// ---- updater (main window only) -------------------------------------------------------------

/** Asks the update server for a newer release; null when there is none. */
export async function checkUpdate(options: UpdateCheckOptions = {}): Promise<UpdateInfo | null> {
  const found = await request({ kind: "updater", op: "check", ...options });
  return (found ?? null) as UpdateInfo | null;
}

/** Downloads and verifies the release's package; the updater keeps it for the install. */
export async function downloadUpdate(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>();
  channel.onmessage = onEvent;
  try {
    await request({ kind: "updater", op: "download", rid, onEvent: channel });
  } finally {
    channels.delete(channel.id);
  }
}

export async function installUpdate(rid: number): Promise<void> {
  await request({ kind: "updater", op: "install", rid });
}

/** Drops what the updater holds for this check. */
export async function closeUpdate(rid: number): Promise<void> {
  await request({ kind: "updater", op: "close", rid });
}

// When the program runs under a driving session (end-to-end tests), the bridge is
// also reachable from the driver's scripts.
if (typeof window !== "undefined" && window.__orbiskHost?.automation) {
  Object.defineProperty(window, "__orbiskBridge", {
    value: Object.freeze({
      invoke,
      Channel,
      listen,
      emit,
      emitTo,
      currentWindowLabel,
      openWindow,
      getWindow,
      message,
      ask,
      openDirectory,
      openUrl,
      relaunch,
    }),
  });
}
