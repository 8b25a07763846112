// The EXIF index of the listing: one request per listing, the suggestions of the filter input
// and the match set of the typed query, all matched in memory.

import { useEffect, useMemo } from "react";
import { readExifIndex } from "../../api/commands";
import { mainStore, useMainStore, type ExifSummary } from "../../stores/mainStore";
import { pathSetKey } from "../../lib/pathNames";
import { useLoader } from "../../lib/useLoader";

type Index = Readonly<Record<string, ExifSummary>>;

/** Only quotes and white space: such a text suggests nothing. */
const isHollow = (text: string) => /^["'\s]*$/.test(text);

export function exifSuggestions(index: Index): string[] {
  const found = new Set<string>();
  const add = (text: string) => {
    const trimmed = text.trim();
    if (!isHollow(trimmed)) found.add(trimmed);
  };
  for (const summary of Object.values(index)) {
    add(summary.camera);
    add(summary.lens);
    const iso = summary.iso.trim();
    if (!isHollow(iso)) {
      add(summary.iso);
      add(`ISO ${iso}`);
    }
    add(summary.focalLength);
    const takenAt = summary.takenAt.trim();
    if (takenAt !== "") add(takenAt.split(" ")[0]);
  }
  return [...found].sort((a, b) => a.localeCompare(b));
}

export function exifSearchText(summary: ExifSummary): string {
  return `${summary.camera} ${summary.lens} ${summary.focalLength} ${summary.iso} ISO ${summary.iso} ${summary.takenAt}`.toLocaleLowerCase();
}

/** The paths whose summary holds the trimmed, lower-cased query; null while nothing is to match. */
export function exifMatches(query: string, index: Index): string[] {
  const q = query.trim().toLocaleLowerCase();
  return Object.entries(index)
    .filter(([, summary]) => exifSearchText(summary).includes(q))
    .map(([path]) => path);
}

/** Mounted once by the main window: keeps the index, the suggestions and the match set current. */
export function useExifIndex(): void {
  const paths = useMainStore((s) => s.paths);
  const fingerprint = useMainStore((s) => s.browseFingerprint);
  const query = useMainStore((s) => s.exifQuery);
  const index = useMainStore((s) => s.exifIndex);
  // The index is by path, so the same photos of the same folder state in another order (the
  // early listing in name order, then the one by capture time; a re-sort) need no new request.
  const photos = useMemo(() => `${fingerprint}\n${pathSetKey(paths)}`, [fingerprint, paths]);

  useLoader(paths.length === 0 ? null : () => readExifIndex([...paths]), [photos], {
    onStart: () => {
      if (paths.length === 0) mainStore.getState().setExifIndex({}, []);
    },
    onAnswer: (answer) => mainStore.getState().setExifIndex(answer, exifSuggestions(answer)),
    onFailure: () => mainStore.getState().setExifIndex({}, []),
  });

  useEffect(() => {
    const store = mainStore.getState();
    if (query.trim() === "") {
      // A text of spaces only is cleared at once.
      if (query !== "" || store.exifMatchedPaths.size > 0) store.setExifFilter("", []);
      return;
    }
    if (index === null) return;
    store.setExifFilter(query, exifMatches(query, index));
  }, [query, index]);
}
