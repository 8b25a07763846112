// The top bar's more-actions menu: the save and integration dialogs, then the irreversible
// overwrite and trash, each behind its confirmation.

import { useI18n } from "../../i18n/useI18n";
import { useMainStore } from "../../stores/mainStore";
import { MenuButton, MenuItem } from "./MenuButton";
import type { OpenDialog } from "./TopBarDialogs";
import type { TopBarRules } from "./topBarRules";

export interface MoreActionsMenuProps {
  rules: TopBarRules;
  overwriteSaving: boolean;
  onOpen: (dialog: OpenDialog) => void;
}

export function MoreActionsMenu({ rules, overwriteSaving, onOpen }: MoreActionsMenuProps) {
  const { t } = useI18n();
  const currentDir = useMainStore((s) => s.currentDir);
  return (
    <MenuButton icon="⋯" label={t("top.moreActions")}>
      {(close) => (
        <>
          <div className="p-top-bar__menu-heading">{t("top.menu.saveLink")}</div>
          <MenuItem
            close={close}
            disabled={!rules.canExportXmp}
            onChoose={() => onOpen({ kind: "xmp", paths: rules.targets, folder: currentDir })}
          >
            {t("top.menu.xmp")}
          </MenuItem>
          {rules.showNksc && (
            <MenuItem close={close} disabled={!rules.canExportNksc} onChoose={() => onOpen({ kind: "nksc", paths: rules.targets })}>
              {t("top.menu.nksc")}
            </MenuItem>
          )}
          <MenuItem
            close={close}
            title={t("top.backupTitle")}
            disabled={!rules.canBackup}
            onChoose={() => {
              if (currentDir !== null) onOpen({ kind: "backup", folder: currentDir });
            }}
          >
            {t("top.menu.backup")}
          </MenuItem>
          <div className="p-top-bar__menu-separator" role="separator" />
          <div className="p-top-bar__menu-heading">{t("top.menu.irreversible")}</div>
          <MenuItem close={close} danger disabled={!rules.canOverwrite} onChoose={() => onOpen({ kind: "overwrite" })}>
            <span>{overwriteSaving ? t("top.overwriteSaving") : t("top.menu.overwrite")}</span>
            <span className="p-top-bar__menu-note">{t("top.menu.overwriteNote")}</span>
          </MenuItem>
          <MenuItem close={close} danger disabled={!rules.canTrash} onChoose={() => onOpen({ kind: "trash" })}>
            <span>{t("top.menu.trash")}</span>
            <span className="p-top-bar__menu-note">{t("top.menu.trashCount", { count: String(rules.rejected.length) })}</span>
          </MenuItem>
        </>
      )}
    </MenuButton>
  );
}
