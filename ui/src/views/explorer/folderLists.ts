// Favourite and recent folders in local storage: read once, written whole after every change.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { readStoredJson, writeStored } from "../../lib/storage";
import { isSameOrInside, rebasePath } from "./folderPaths";

export const FAVORITES_KEY = "orbisk_favorites";
export const RECENTS_KEY = "orbisk_recents";
export const RECENTS_LIMIT = 15;

function readList(key: string): string[] {
  const value = readStoredJson(key);
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

const unique = (list: string[]) => list.filter((path, i) => list.indexOf(path) === i);

export interface FolderLists {
  favorites: string[];
  recents: string[];
  addFavorite(path: string): void;
  removeFavorite(path: string): void;
  isFavorite(path: string): boolean;
  addRecent(path: string): void;
  removeRecent(path: string): void;
  updateFolderPaths(oldPath: string, newPath: string | null): void;
}

export function createFolderLists() {
  return createStore<FolderLists>()((set, get) => {
    const put = (favorites: string[], recents: string[]) => {
      const s = get();
      if (favorites !== s.favorites) writeStored(FAVORITES_KEY, JSON.stringify(favorites));
      if (recents !== s.recents) writeStored(RECENTS_KEY, JSON.stringify(recents));
      set({ favorites, recents });
    };
    return {
      favorites: readList(FAVORITES_KEY),
      recents: readList(RECENTS_KEY),
      addFavorite: (path) => {
        const { favorites, recents } = get();
        if (!favorites.includes(path)) put([...favorites, path], recents);
      },
      removeFavorite: (path) => put(get().favorites.filter((p) => p !== path), get().recents),
      isFavorite: (path) => get().favorites.includes(path),
      addRecent: (path) => {
        const { favorites, recents } = get();
        put(favorites, [path, ...recents.filter((p) => p !== path)].slice(0, RECENTS_LIMIT));
      },
      removeRecent: (path) => put(get().favorites, get().recents.filter((p) => p !== path)),
      updateFolderPaths: (oldPath, newPath) => {
        const change = (list: string[]) =>
          unique(
            newPath === null
              ? list.filter((p) => !isSameOrInside(p, oldPath))
              : list.map((p) => rebasePath(p, oldPath, newPath)),
          );
        const { favorites, recents } = get();
        const nextFavorites = change(favorites);
        const nextRecents = change(recents);
        writeStored(FAVORITES_KEY, JSON.stringify(nextFavorites));
        writeStored(RECENTS_KEY, JSON.stringify(nextRecents));
        set({ favorites: nextFavorites, recents: nextRecents });
      },
    };
  });
}

export const folderListsStore = createFolderLists();

export function useFolderLists<T>(selector: (s: FolderLists) => T): T {
  return useStore(folderListsStore, selector);
}
