// Folder paths as plain strings: the separator is a backslash when the path holds one, else a
// slash; paths with backslashes compare without regard to case.

const separatorOf = (path: string) => (path.includes("\\") ? "\\" : "/");
const DRIVE_ROOT = /^[A-Za-z]:[\\/]$/;

export function isSameOrInside(path: string, base: string): boolean {
  const sep = separatorOf(base);
  const p = sep === "\\" ? path.toLowerCase() : path;
  const b = sep === "\\" ? base.toLowerCase() : base;
  if (p === b) return true;
  return p.startsWith(b.endsWith(sep) ? b : b + sep);
}

export function parentPath(path: string): string | null {
  const sep = separatorOf(path);
  if (path === sep || DRIVE_ROOT.test(path)) return null;
  const last = path.lastIndexOf(sep);
  if (last < 0) return null;
  if (last === 0) return sep;
  if (last === 2 && path[1] === ":") return path.slice(0, 3);
  return path.slice(0, last);
}

export function rebasePath(path: string, oldBase: string, newBase: string): string {
  return isSameOrInside(path, oldBase) ? newBase + path.slice(oldBase.length) : path;
}

export function displayName(path: string): string {
  const name = path.split(/[\\/]/).pop();
  return name ? name : path;
}
