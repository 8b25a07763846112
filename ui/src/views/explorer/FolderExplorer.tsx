// The folder explorer of the left pane: the open button with its alerts and the folder action
// dialog above the panels, and the bodies of the favourites, folders and recents panels.

import { useEffect, type MouseEvent as ReactMouseEvent } from "react";
import { pickDirectory, revealDirectory, type SubfolderEntry } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { resolveLanguage, translate } from "../../i18n/language";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { progressStore } from "../../stores/progressStore";
import { errorText } from "../../lib/errorText";
import { useBrowse } from "../browser/browseController";
import { showPopupMenu, type MenuHandle } from "../marking/popupMenu";
import { useMoveStore } from "../move/moveStore";
import { revealItemKey } from "../marking/thumbnailMenu";
import { explorer, useExplorer } from "./explorerStore";
import { FolderActionDialog } from "./FolderActionDialog";
import { folderListsStore, useFolderLists } from "./folderLists";
import { displayName, parentPath } from "./folderPaths";
import "./explorer.css";

const LRM = "\u200E";
let openMenu: MenuHandle | null = null;

/** Whether the folder entry menu offers rename and trash for this path. */
export function folderChangeAllowed(path: string): boolean {
  const progress = progressStore.getState();
  return progress.scan === null && !progress.grouping && !progress.focusRequested && parentPath(path) !== null;
}

function openFolderMenu(event: ReactMouseEvent, path: string): void {
  event.preventDefault();
  event.stopPropagation();
  if (explorer.store.getState().action !== null) return;
  explorer.setMenuError(null);
  openMenu?.close();
  const t = (key: string) => translate(resolveLanguage(mainStore.getState().languageMode), key);
  const allowed = folderChangeAllowed(path);
  try {
    openMenu = showPopupMenu(
      [
        {
          kind: "item",
          text: t(revealItemKey()),
          action: () => void revealDirectory(path).catch((error: unknown) => explorer.setMenuError(errorText(error))),
        },
        { kind: "item", text: t("folder.rename"), enabled: allowed, action: () => explorer.openAction({ kind: "rename", path }) },
        { kind: "item", text: t("folder.trash"), enabled: allowed, action: () => explorer.openAction({ kind: "trash", path }) },
      ],
      event.clientX,
      event.clientY,
    );
  } catch (error) {
    explorer.setMenuError(errorText(error));
  }
}

/** Follows the current folder into the recents and the tree; one per main window. */
export function useFolderExplorerService(): void {
  const currentDir = useMainStore((s) => s.currentDir);
  useEffect(() => explorer.followCurrentFolder(currentDir), [currentDir]);
  useEffect(() => () => openMenu?.close(), []);
}

export function ExplorerHead() {
  const { t } = useI18n();
  const { loading, error } = useBrowse();
  const menuError = useExplorer((s) => s.menuError);
  const action = useExplorer((s) => s.action);
  const open = async () => {
    try {
      const dir = await pickDirectory();
      if (dir !== null) await explorer.setRoot(dir);
    } catch (failure) {
      console.error("pick_directory failed", failure);
    }
  };
  return (
    <div className="p-folder-explorer__head">
      <button type="button" className="c-button c-button--block" disabled={loading} onClick={() => void open()}>
        {t("folder.selectRoot")}
      </button>
      {error && (
        <p className="c-alert" role="alert">
          {error}
        </p>
      )}
      {menuError && (
        <p className="c-alert" role="alert">
          {menuError}
        </p>
      )}
      {action && (
        <FolderActionDialog
          key={`${action.kind}:${action.path}`}
          action={action}
          onSubmit={(name) => explorer.submitAction(action, name)}
          onClose={() => explorer.closeAction()}
        />
      )}
    </div>
  );
}

function EntryRow({
  path,
  prefix,
  removeTitle,
  removeLabel,
  onRemove,
  dropTarget,
}: {
  path: string;
  prefix: string;
  removeTitle: string;
  removeLabel: string;
  onRemove: () => void;
  dropTarget: boolean;
}) {
  const currentDir = useMainStore((s) => s.currentDir);
  const hovered = useMoveStore((s) => dropTarget && s.hoverDir === path);
  const parent = parentPath(path);
  return (
    <li
      className={`p-folder-explorer__entry${currentDir === path ? " is-active" : ""}${hovered ? " p-folder-explorer__drop-hover" : ""}`}
      {...(dropTarget ? { "data-drop-dir": path } : {})}
      onContextMenu={(event) => openFolderMenu(event, path)}
    >
      <button type="button" className="p-folder-explorer__entry-open" title={path} onClick={() => void explorer.setRoot(path)}>
        <span className="p-folder-explorer__entry-name">
          {prefix}
          {displayName(path)}
        </span>
        {parent !== null && <span className="p-folder-explorer__entry-parent">{`${LRM}${parent}${LRM}`}</span>}
      </button>
      <button type="button" className="p-folder-explorer__entry-remove" title={removeTitle} aria-label={removeLabel} onClick={onRemove}>
        ×
      </button>
    </li>
  );
}

export function FavoritesPanel() {
  const { t } = useI18n();
  const favorites = useFolderLists((s) => s.favorites);
  if (favorites.length === 0) return <p className="p-folder-explorer__hint">{t("folder.favoriteHint")}</p>;
  return (
    <ul className="p-folder-explorer__list">
      {favorites.map((path, i) => (
        <EntryRow
          key={`${i}:${path}`}
          path={path}
          prefix="★ "
          removeTitle={t("folder.remove")}
          removeLabel="remove favorite"
          onRemove={() => folderListsStore.getState().removeFavorite(path)}
          dropTarget
        />
      ))}
    </ul>
  );
}

export function RecentsPanel() {
  const { t } = useI18n();
  const recents = useFolderLists((s) => s.recents);
  if (recents.length === 0) return <p className="p-folder-explorer__hint">{t("folder.noHistory")}</p>;
  return (
    <ul className="p-folder-explorer__list">
      {recents.map((path, i) => (
        <EntryRow
          key={`${i}:${path}`}
          path={path}
          prefix=""
          removeTitle={t("folder.removeRecent")}
          removeLabel={t("folder.removeRecent")}
          onRemove={() => folderListsStore.getState().removeRecent(path)}
          dropTarget={false}
        />
      ))}
    </ul>
  );
}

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
