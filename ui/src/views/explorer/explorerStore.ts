// The folder explorer's in-memory state (tree root, loaded children, expanded and loading
// folders, load errors, the pending folder action, the menu error) and its actions.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { flushFocusCache, listSubdirectories, renameDirectory, trashDirectory, type SubfolderEntry } from "../../api/commands";
import { mainStore } from "../../stores/mainStore";
import { flushEdits } from "../../stores/sidecarAutosave";
import { errorText } from "../../lib/errorText";
import { browseTo as windowBrowseTo, type BrowseTo } from "../browser/browseController";
import { folderListsStore } from "./folderLists";
import { isSameOrInside, parentPath, rebasePath } from "./folderPaths";

export interface FolderAction {
  kind: "rename" | "trash";
  path: string;
}

export interface ExplorerState {
  root: string | null;
  children: ReadonlyMap<string, readonly SubfolderEntry[]>;
  expanded: ReadonlySet<string>;
  loading: ReadonlySet<string>;
  loadErrors: ReadonlyMap<string, string>;
  action: FolderAction | null;
  menuError: string | null;
}

export interface ExplorerDeps {
  browseTo?: BrowseTo;
  list?: (path: string) => Promise<SubfolderEntry[]>;
  rename?: (path: string, name: string) => Promise<string>;
  trash?: (path: string) => Promise<unknown>;
  /** Every unsaved record written, then the focus cache; either failure stops the folder action. */
  beforeFolderChange?: () => Promise<void>;
}

const defaultBeforeFolderChange = async () => {
  await flushEdits();
  await flushFocusCache();
};

export function createExplorer(deps: ExplorerDeps = {}) {
  const browseTo = deps.browseTo ?? windowBrowseTo;
  const list = deps.list ?? listSubdirectories;
  const rename = deps.rename ?? renameDirectory;
  const trash = deps.trash ?? trashDirectory;
  const beforeFolderChange = deps.beforeFolderChange ?? defaultBeforeFolderChange;

  const store = createStore<ExplorerState>()(() => ({
    root: null,
    children: new Map(),
    expanded: new Set(),
    loading: new Set(),
    loadErrors: new Map(),
    action: null,
    menuError: null,
  }));

  const loadChildren = async (path: string) => {
    store.setState((s) => ({ loading: new Set(s.loading).add(path) }));
    try {
      const entries = await list(path);
      store.setState((s) => {
        const loadErrors = new Map(s.loadErrors);
        loadErrors.delete(path);
        return { children: new Map(s.children).set(path, entries), loadErrors };
      });
    } catch (error) {
      store.setState((s) => ({ loadErrors: new Map(s.loadErrors).set(path, errorText(error)) }));
    } finally {
      store.setState((s) => {
        const loading = new Set(s.loading);
        loading.delete(path);
        return { loading };
      });
    }
  };

  const resetTree = (root: string) => {
    store.setState({ root, children: new Map(), loadErrors: new Map(), expanded: new Set([root]) });
    void loadChildren(root);
  };

  const setRoot = async (path: string) => {
    resetTree(path);
    await browseTo(path);
  };

  const toggle = (path: string) => {
    const s = store.getState();
    const expanded = new Set(s.expanded);
    if (expanded.has(path)) {
      expanded.delete(path);
      store.setState({ expanded });
      return;
    }
    expanded.add(path);
    store.setState({ expanded });
    if (!s.children.has(path) && !s.loading.has(path)) void loadChildren(path);
  };

  const openFromTree = async (path: string) => {
    const { root } = store.getState();
    if (root === null || !isSameOrInside(path, root)) await setRoot(path);
    else await browseTo(path);
  };

  /** Called whenever the current folder changes. */
  const followCurrentFolder = (currentDir: string | null) => {
    if (currentDir) folderListsStore.getState().addRecent(currentDir);
    if (!currentDir) return;
    let { root } = store.getState();
    if (root === null) {
      root = currentDir;
      store.setState({ root });
      void loadChildren(root);
    }
    if (!isSameOrInside(currentDir, root)) return;
    const expanded = new Set(store.getState().expanded);
    let at: string | null = currentDir;
    while (at !== null) {
      expanded.add(at);
      if (isSameOrInside(root, at)) break;
      at = parentPath(at);
    }
    store.setState({ expanded });
  };

  /** The dialog's submit: rejects with the failure text, leaving everything as it was. */
  const submitAction = async (action: FolderAction, name: string) => {
    await beforeFolderChange();
    const moved = action.kind === "rename" ? await rename(action.path, name) : (await trash(action.path), null);
    folderListsStore.getState().updateFolderPaths(action.path, moved);
    const map = (p: string) =>
      moved === null ? (isSameOrInside(p, action.path) ? (parentPath(action.path) ?? p) : p) : rebasePath(p, action.path, moved);
    const { root } = store.getState();
    const newRoot = map(root ?? action.path);
    const currentDir = mainStore.getState().currentDir;
    const next = currentDir ? map(currentDir) : newRoot;
    resetTree(newRoot);
    store.setState({ action: null });
    await browseTo(next);
  };

  return {
    store,
    loadChildren,
    setRoot,
    toggle,
    openFromTree,
    followCurrentFolder,
    submitAction,
    openAction: (action: FolderAction) => store.setState({ action, menuError: null }),
    closeAction: () => store.setState({ action: null }),
    setMenuError: (menuError: string | null) => store.setState({ menuError }),
  };
}

export type Explorer = ReturnType<typeof createExplorer>;

export const explorer: Explorer = createExplorer();

export function useExplorer<T>(selector: (s: ExplorerState) => T): T {
  return useStore(explorer.store, selector);
}
