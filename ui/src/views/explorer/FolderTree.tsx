// The body of the folders panel: the subfolder switch, the root and the tree below it, loaded
// one level at a time, each folder with its favourite star and its menu.

import type { SubfolderEntry } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { useBrowse } from "../browser/browseController";
import { useMoveStore } from "../move/moveStore";
import { explorer, useExplorer } from "./explorerStore";
import { folderListsStore, useFolderLists } from "./folderLists";
import { openFolderMenu } from "./folderMenu";
import { displayName } from "./folderPaths";

function FavoriteStar({ path }: { path: string }) {
  const { t } = useI18n();
  const on = useFolderLists((s) => s.favorites.includes(path));
  return (
    <button
      type="button"
      className={`p-folder-explorer__tree-fav${on ? " p-folder-explorer__tree-fav--on" : ""}`}
      title={on ? t("folder.removeFavorite") : t("folder.addFavorite")}
      aria-label="favorite"
      onClick={(event) => {
        event.stopPropagation();
        const lists = folderListsStore.getState();
        if (on) lists.removeFavorite(path);
        else lists.addFavorite(path);
      }}
    >
      {on ? "★" : "☆"}
    </button>
  );
}

function TreeChildren({ path, depth }: { path: string; depth: number }) {
  const children = useExplorer((s) => s.children.get(path));
  if (!children) return null;
  return (
    <>
      {children.map((entry) => (
        <TreeRow key={entry.path} entry={entry} depth={depth} />
      ))}
    </>
  );
}

function TreeRow({ entry, depth }: { entry: SubfolderEntry; depth: number }) {
  const { t } = useI18n();
  const expanded = useExplorer((s) => s.expanded.has(entry.path));
  const loading = useExplorer((s) => s.loading.has(entry.path));
  const loadError = useExplorer((s) => s.loadErrors.get(entry.path));
  const currentDir = useMainStore((s) => s.currentDir);
  const hovered = useMoveStore((s) => s.hoverDir === entry.path);
  return (
    <>
      <div
        className={`p-folder-explorer__tree-row${currentDir === entry.path ? " is-active" : ""}${hovered ? " p-folder-explorer__drop-hover" : ""}`}
        style={{ paddingLeft: depth * 14 + 8 }}
        data-drop-dir={entry.path}
        onContextMenu={(event) => openFolderMenu(event, entry.path)}
      >
        <button
          type="button"
          className="p-folder-explorer__twisty"
          disabled={!entry.hasChildren && loadError === undefined}
          aria-label={expanded ? "collapse" : "expand"}
          onClick={() => explorer.toggle(entry.path)}
        >
          {entry.hasChildren ? (expanded ? "▾" : "▸") : " "}
        </button>
        <button type="button" className="p-folder-explorer__tree-open" title={entry.path} onClick={() => void explorer.openFromTree(entry.path)}>
          {"📁 "}
          {entry.name}
        </button>
        <FavoriteStar path={entry.path} />
      </div>
      {(loadError !== undefined || loading) && (
        <div className="p-folder-explorer__tree-note" style={{ paddingLeft: depth * 14 + 34 }}>
          {loadError !== undefined ? t("folder.unreadable") : t("common.loading")}
        </div>
      )}
      {expanded && <TreeChildren path={entry.path} depth={depth + 1} />}
    </>
  );
}

export function FoldersPanel() {
  const { t } = useI18n();
  const { loading: listing, browseTo } = useBrowse();
  const root = useExplorer((s) => s.root);
  const rootExpanded = useExplorer((s) => (s.root !== null ? s.expanded.has(s.root) : false));
  const rootLoading = useExplorer((s) => (s.root !== null ? s.loading.has(s.root) : false));
  const rootError = useExplorer((s) => (s.root !== null ? s.loadErrors.get(s.root) : undefined));
  const rootChildren = useExplorer((s) => (s.root !== null ? s.children.get(s.root) : undefined));
  const currentDir = useMainStore((s) => s.currentDir);
  const parentDir = useMainStore((s) => s.parentDir);
  const includeSubfolders = useMainStore((s) => s.includeSubfolders);

  const switchSubfolders = (flag: boolean) => {
    const s = mainStore.getState();
    s.setIncludeSubfolders(flag);
    if (s.currentDir) void browseTo(s.currentDir, s.sortKey, s.sortDirection, flag);
  };

  return (
    <div className="p-folder-explorer__folders">
      <label className="p-folder-explorer__subfolders">
        <input type="checkbox" checked={includeSubfolders} disabled={listing} onChange={(event) => switchSubfolders(event.target.checked)} />
        {t("folder.includeSubfolders")}
      </label>
      {root !== null && (
        <div className="p-folder-explorer__root-path" title={root} onContextMenu={(event) => openFolderMenu(event, root)}>
          {root}
        </div>
      )}
      {root !== null && currentDir && parentDir && currentDir !== root && (
        <button type="button" className="p-folder-explorer__up" onClick={() => void explorer.openFromTree(parentDir)}>
          ↑ ..
        </button>
      )}
      {root !== null ? (
        <>
          <div
            className={`p-folder-explorer__tree-row${root === currentDir ? " is-active" : ""}`}
            style={{ paddingLeft: 8 }}
            onContextMenu={(event) => openFolderMenu(event, root)}
          >
            <button type="button" className="p-folder-explorer__twisty" aria-label={rootExpanded ? "collapse" : "expand"} onClick={() => explorer.toggle(root)}>
              {rootExpanded ? "▾" : "▸"}
            </button>
            <button type="button" className="p-folder-explorer__tree-open" title={root} onClick={() => void explorer.openFromTree(root)}>
              {"📁 "}
              {displayName(root)}
            </button>
            <FavoriteStar path={root} />
          </div>
          {rootLoading && <div className="p-folder-explorer__tree-note">{t("common.loading")}</div>}
          {rootError !== undefined && <div className="p-folder-explorer__tree-note">{t("folder.unreadable")}</div>}
          {rootExpanded && <TreeChildren path={root} depth={1} />}
          {!rootLoading && rootError === undefined && (rootChildren?.length ?? 0) === 0 && (
            <p className="p-folder-explorer__hint">{t("folder.noSubfolders")}</p>
          )}
        </>
      ) : (
        <p className="p-folder-explorer__hint">{t("common.unselected")}</p>
      )}
    </div>
  );
}
