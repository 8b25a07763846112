// The folder explorer of the left pane: the open button with its alerts and the folder action
// dialog above the panels. The panels' bodies are the favourites and recents lists
// (FolderListPanels) and the folder tree (FolderTree).

import { useEffect } from "react";
import { pickDirectory } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { useMainStore } from "../../stores/mainStore";
import { useBrowse } from "../browser/browseController";
import { explorer, useExplorer } from "./explorerStore";
import { FolderActionDialog } from "./FolderActionDialog";
import { closeFolderMenu } from "./folderMenu";
import "./explorer.css";

/** Follows the current folder into the recents and the tree; one per main window. */
export function useFolderExplorerService(): void {
  const currentDir = useMainStore((s) => s.currentDir);
  useEffect(() => explorer.followCurrentFolder(currentDir), [currentDir]);
  useEffect(() => closeFolderMenu, []);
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
