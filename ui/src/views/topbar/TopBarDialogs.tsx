// The dialogs the top bar opens, drawn from the slot registry: the exports, the backup and the
// organise dialog.

import type { SidecarRecord } from "../../stores/meta";
import { slots } from "../slots";

export type OpenDialog =
  | { kind: "xmp"; paths: string[]; folder: string | null }
  | { kind: "nksc"; paths: string[] }
  | { kind: "single"; path: string; sidecar: SidecarRecord }
  | { kind: "bulk"; paths: string[] }
  | { kind: "backup"; folder: string }
  | { kind: "organize"; paths: string[] }
  | { kind: "overwrite" }
  | { kind: "trash" };

export interface TopBarDialogsProps {
  dialog: OpenDialog | null;
  /** Saves pending edits before a dialog reads or moves the images. */
  flushAll: () => Promise<void>;
  onClose: () => void;
}

export function TopBarDialogs({ dialog, flushAll, onClose: closeDialog }: TopBarDialogsProps) {
  const { dialogs } = slots;
  return (
    <>
      {dialog?.kind === "xmp" && dialogs.xmpExport && <dialogs.xmpExport paths={dialog.paths} folder={dialog.folder} onClose={closeDialog} />}
      {dialog?.kind === "nksc" && dialogs.nkscExport && <dialogs.nkscExport paths={dialog.paths} flushAll={flushAll} onClose={closeDialog} />}
      {dialog?.kind === "single" && dialogs.singleExport && (
        <dialogs.singleExport path={dialog.path} sidecar={dialog.sidecar} onClose={closeDialog} />
      )}
      {dialog?.kind === "bulk" && dialogs.bulkExport && <dialogs.bulkExport paths={dialog.paths} onClose={closeDialog} />}
      {dialog?.kind === "backup" && dialogs.backup && <dialogs.backup folder={dialog.folder} onClose={closeDialog} />}
      {dialog?.kind === "organize" && dialogs.moveSelected && (
        <dialogs.moveSelected paths={dialog.paths} flushAll={flushAll} onClose={closeDialog} />
      )}
    </>
  );
}
