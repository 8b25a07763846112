// The shared styles load first, so that each view's own style sheet, bundled after them, wins a tie.
import "./styles/app.css";
import { createRoot } from "react-dom/client";
import { RoutedView, routeFor, viewParam } from "./router";
import { UpdateHandshake } from "./shell/useUpdateHandshake";
import { installInputLockGuards } from "./shell/updateLock";
import { openCompareWindow, openContactSheetWindow, openSettingsWindow } from "./shell/windows";
import { mainStore } from "./stores/mainStore";
import { progressStore } from "./stores/progressStore";
import { viewStore } from "./stores/viewStore";
import { startEditedThumbnails } from "./views/viewer/editedThumbnails";
import "./views/registerSlots";

installInputLockGuards(window);
startEditedThumbnails(window);
// End-to-end runs drive the views through their stores, as the keys and menus do.
if ((window as { __orbiskHost?: { automation?: boolean } }).__orbiskHost?.automation) {
  Object.defineProperty(window, "__quorvelStores", { value: Object.freeze({ main: mainStore, progress: progressStore, view: viewStore }) });
  Object.defineProperty(window, "__quorvelWindows", {
    value: Object.freeze({ openSettingsWindow, openContactSheetWindow, openCompareWindow }),
  });
}
const view = viewParam(window.location.search);
// Views open their own native context menus where they need one.
document.addEventListener("contextmenu", (event) => event.preventDefault());

createRoot(document.getElementById("root")!).render(
  <>
    <UpdateHandshake settings={view === "settings"} />
    <RoutedView route={routeFor(view)} />
  </>,
);
