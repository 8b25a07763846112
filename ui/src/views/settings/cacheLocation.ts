// The cache folder as the back end reports it, and a folder the user chose but has not applied.

export interface CacheLocation {
  currentDirectory: string;
  defaultDirectory: string;
  pendingDirectory: string | null;
}

/** A location chosen but not applied: what to send, and what the user is shown. */
export interface SelectedLocation {
  directory: string | null;
  display: string;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function asLocation(reply: Record<string, unknown>): CacheLocation {
  const pending = reply.pendingDirectory;
  return {
    currentDirectory: text(reply.currentDirectory),
    defaultDirectory: text(reply.defaultDirectory),
    pendingDirectory: typeof pending === "string" && pending !== "" ? pending : null,
  };
}
