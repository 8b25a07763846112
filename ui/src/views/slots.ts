// The places where one part of the front end shows what another part draws. Each part fills its
// own entries in registerSlots.ts, so the main window and the contact sheet never import the views that fill them and an empty slot simply draws nothing.

import type { ComponentType, ReactNode } from "react";
import type { NikonDevelop, SidecarRecord } from "../stores/meta";
import type { TextKey } from "../i18n/language";
import type { PaneId } from "../stores/mainStore";

/** The side panels whose bodies come from the slots, with the text keys of their titles. */
export const PANEL_TITLE_KEYS = {
  favorites: "folder.favorites",
  folders: "folder.folders",
  recents: "folder.recents",
  histogram: "panel.histogram",
  develop: "panel.develop",
  transform: "panel.transform",
  metadata: "panel.metadata",
  exif: "panel.exif",
} as const satisfies Partial<Record<PaneId, TextKey>>;

export type PanelId = keyof typeof PANEL_TITLE_KEYS;

export interface XmpExportDialogProps {
  paths: string[];
  folder: string | null;
  onClose: () => void;
}
export interface NkscExportDialogProps {
  paths: string[];
  /** Saves every pending edit before the export reads the records. */
  flushAll: () => Promise<void>;
  onClose: () => void;
}
export interface SingleExportDialogProps {
  path: string;
  sidecar: SidecarRecord;
  onClose: () => void;
}
export interface BulkExportDialogProps {
  paths: string[];
  onClose: () => void;
}
export interface BackupDialogProps {
  folder: string;
  onClose: () => void;
}
export interface MoveSelectedDialogProps {
  paths: string[];
  /** Saves pending edits before the move; the contact-sheet window gives none. */
  flushAll?: () => Promise<void>;
  onClose: () => void;
}

/** What the develop panel hands the Nikon develop controls: the image, its settings and the copy button. */
export interface NikonDevelopSlotProps {
  path: string;
  settings: NikonDevelop;
  extraAction?: ReactNode;
}

export interface Dialogs {
  xmpExport?: ComponentType<XmpExportDialogProps>;
  nkscExport?: ComponentType<NkscExportDialogProps>;
  singleExport?: ComponentType<SingleExportDialogProps>;
  bulkExport?: ComponentType<BulkExportDialogProps>;
  backup?: ComponentType<BackupDialogProps>;
  moveSelected?: ComponentType<MoveSelectedDialogProps>;
}

export interface Slots {
  /** Bodies of the side panels, drawn inside their collapsible frames. */
  panels: Partial<Record<PanelId, ComponentType>>;
  /** Drawn above the left pane's panels (the folder explorer's open button and alerts). */
  leftPaneHead?: ComponentType;
  /** The header of the main and contact-sheet windows. */
  topBar?: ComponentType<{ contactSheet?: boolean }>;
  /** The folder filter bar in the top bar's second row. */
  filterBar?: ComponentType;
  /** The similar-photo grouping button, mode select and conditions menu of the top bar. */
  groupingControls?: ComponentType<{ contactSheet?: boolean }>;
  /** The Nikon develop controls, drawn by the develop panel for NEF/NRW images. */
  nikonDevelop?: ComponentType<NikonDevelopSlotProps>;
  /** The settings window's whole similarity tab: modes, model controls, buttons, notes and model licences. */
  settingsSimilarity?: ComponentType;
  /** The model download controls drawn inside the similarity tab, below its per-mode rows. */
  settingsModelControls?: ComponentType;
  /** The key-binding editor of the settings window's keyboard tab. */
  settingsKeyBindings?: ComponentType;
  /** The notification item at the start of the main window's status bar (the update badge). */
  statusNotification?: ComponentType;
  /** The centre of the main window when the grid is off. */
  viewer?: ComponentType;
  /** The key-binding list of the right pane's settings tab. */
  shortcutList?: ComponentType;
  /** Window-level overlays of the main window (drag-move confirmation and the like). */
  mainOverlays: ComponentType[];
  /** Hooks the main window starts with its other services, in registration order. */
  mainServices: Array<() => void>;
  dialogs: Dialogs;
}

export const slots: Slots = { panels: {}, mainOverlays: [], mainServices: [], dialogs: {} };
