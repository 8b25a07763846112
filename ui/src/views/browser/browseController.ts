// The one road to a folder listing: `browseTo` lists a folder, follows the scan, shows the
// early listing, drops answers that a newer request or a sort change made stale, restores
// the stored similar groups and hands the listing to the main store.

import type { StoreApi } from "zustand/vanilla";
import { browseDirectory, loadSimilarGroups, pickDirectory, type FolderListing } from "../../api/commands";
import type { SortDirection, SortKey } from "../../stores/browseSession";
import { mainStore, type Listing, type MainStore } from "../../stores/mainStore";
import { progressStore, useProgressStore, type ProgressStore } from "../../stores/progressStore";
import { errorText } from "../../lib/errorText";

export type BrowseTo = (
  dir: string,
  sortKey?: SortKey,
  sortDirection?: SortDirection,
  includeSubfolders?: boolean,
) => Promise<void>;

export interface BrowseDeps {
  main?: StoreApi<MainStore>;
  progress?: StoreApi<ProgressStore>;
  browse?: typeof browseDirectory;
  loadGroups?: typeof loadSimilarGroups;
}

export function toListing(listing: FolderListing): Listing {
  return {
    dir: listing.dir,
    parent: listing.parent,
    subdirs: listing.subdirs,
    paths: listing.images,
    fingerprint: listing.fingerprint,
  };
}

/** Shows a listing: the same folder keeps its current image, another folder starts afresh. */
export function applyListing(main: StoreApi<MainStore>, listing: FolderListing): void {
  const s = main.getState();
  if (s.currentDir === listing.dir) s.refreshBrowse(toListing(listing));
  else s.setBrowse(toListing(listing));
}

export function createBrowseTo(deps: BrowseDeps = {}): BrowseTo {
  const main = deps.main ?? mainStore;
  const progress = deps.progress ?? progressStore;
  const browse = deps.browse ?? browseDirectory;
  const loadGroups = deps.loadGroups ?? loadSimilarGroups;

  return async (dir, sortKey, sortDirection, includeSubfolders) => {
    const start = main.getState();
    const key = sortKey ?? start.sortKey;
    const direction = sortDirection ?? start.sortDirection;
    const subfolders = includeSubfolders ?? start.includeSubfolders;
    const id = progress.getState().beginScan(dir);

    const isCurrent = () => {
      const s = main.getState();
      return (
        progress.getState().scan?.id === id &&
        s.includeSubfolders === subfolders &&
        s.sortKey === key &&
        s.sortDirection === direction
      );
    };

    // Only a change of folder sorted by capture time shows the name-ordered listing first;
    // a re-sort keeps the old order until the new one arrives.
    const onInitial =
      key === "takenAt" && dir !== start.currentDir
        ? (listing: FolderListing) => {
            if (!isCurrent()) return;
            applyListing(main, listing);
            progress.getState().markScanDisplayReady(id);
          }
        : undefined;

    try {
      const listing = await browse(
        dir,
        key,
        direction,
        subfolders,
        ({ stage, completed, total }) => progress.getState().updateScan(id, { stage, completed, total }),
        onInitial,
      );
      if (!isCurrent()) return;
      let groups: string[][] = [];
      try {
        groups = (await loadGroups(listing.dir, subfolders, listing.fingerprint)) ?? [];
      } catch (error) {
        console.error("類似グループの復元に失敗しました:", error);
      }
      if (!isCurrent()) return;
      applyListing(main, listing);
      main.getState().applySimilarGroups(groups);
    } catch (error) {
      progress.getState().finishScan(id, errorText(error));
    } finally {
      progress.getState().finishScan(id, null);
    }
  };
}

/** This window's browse operation. */
export const browseTo: BrowseTo = createBrowseTo();

export async function pickAndBrowse(): Promise<void> {
  let dir: string | null;
  try {
    dir = await pickDirectory();
  } catch (error) {
    console.error("pick_directory failed", error);
    return;
  }
  if (dir !== null) await browseTo(dir);
}

export interface BrowseHook {
  browseTo: BrowseTo;
  pickAndBrowse: () => Promise<void>;
  loading: boolean;
  error: string | null;
}

export function useBrowse(): BrowseHook {
  const loading = useProgressStore((s) => s.scan !== null);
  const error = useProgressStore((s) => s.error);
  return { browseTo, pickAndBrowse, loading, error };
}

