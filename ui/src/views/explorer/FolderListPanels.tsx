// The bodies of the favourites and recents panels: one entry a folder, opened as the new root,
// with its parent beside it and a button that takes it off the list. Favourites take dropped images.

import { useI18n } from "../../i18n/useI18n";
import { useMainStore } from "../../stores/mainStore";
import { useMoveStore } from "../move/moveStore";
import { explorer } from "./explorerStore";
import { folderListsStore, useFolderLists } from "./folderLists";
import { openFolderMenu } from "./folderMenu";
import { displayName, parentPath } from "./folderPaths";

// The parent is drawn right to left, so that a long one loses its start, not its end; these marks
// keep the path itself in its order.
const LRM = "\u200E";

interface EntryRowProps {
  path: string;
  prefix: string;
  removeTitle: string;
  removeLabel: string;
  onRemove: () => void;
  /** Favourites take dropped images; recents do not. */
  dropTarget: boolean;
}

function EntryRow({ path, prefix, removeTitle, removeLabel, onRemove, dropTarget }: EntryRowProps) {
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
    <EntryList
      paths={favorites}
      entry={(path) => ({
        prefix: "★ ",
        removeTitle: t("folder.remove"),
        removeLabel: "remove favorite",
        onRemove: () => folderListsStore.getState().removeFavorite(path),
        dropTarget: true,
      })}
    />
  );
}

export function RecentsPanel() {
  const { t } = useI18n();
  const recents = useFolderLists((s) => s.recents);
  if (recents.length === 0) return <p className="p-folder-explorer__hint">{t("folder.noHistory")}</p>;
  return (
    <EntryList
      paths={recents}
      entry={(path) => ({
        prefix: "",
        removeTitle: t("folder.removeRecent"),
        removeLabel: t("folder.removeRecent"),
        onRemove: () => folderListsStore.getState().removeRecent(path),
        dropTarget: false,
      })}
    />
  );
}

function EntryList({ paths, entry }: { paths: readonly string[]; entry: (path: string) => Omit<EntryRowProps, "path"> }) {
  return (
    <ul className="p-folder-explorer__list">
      {paths.map((path, i) => (
        <EntryRow key={`${i}:${path}`} path={path} {...entry(path)} />
      ))}
    </ul>
  );
}
