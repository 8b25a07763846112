// The last segment of a path as the pages show it: the text after its last "/" or "\".
// Paths from the back end use "/", but names typed or stored on another system may use "\".

export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** One text for a set of paths whatever their order: equal sets, equal texts. */
export function pathSetKey(paths: Iterable<string>): string {
  return JSON.stringify([...paths].sort());
}
