// The bridge's public types, shared by the host bridge and its in-memory stand-in.

export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  /** Whether the new window takes the focus (default true). */
  focus?: boolean;
}

export interface AppWindow {
  readonly label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  setTitle(title: string): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  isMinimized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  setFullscreen(fullscreen: boolean): Promise<void>;
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

export interface OpenDirectoryOptions {
  title?: string;
  defaultPath?: string;
}

/** What an update check found; `rid` names it in the later updater requests. */
export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export interface UpdateCheckOptions {
  /** Milliseconds. */
  timeout?: number;
  headers?: Record<string, string>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };
