import { createRoot } from "react-dom/client";
import { RoutedView, routeFor, viewParam } from "./router";
import { UpdateHandshake } from "./shell/useUpdateHandshake";
import { installInputLockGuards } from "./shell/updateLock";
import "./styles/app.css";

installInputLockGuards(window);
const view = viewParam(window.location.search);
// Views open their own native context menus where they need one.
document.addEventListener("contextmenu", (event) => event.preventDefault());

createRoot(document.getElementById("root")!).render(
  <>
    <UpdateHandshake settings={view === "settings"} />
    <RoutedView route={routeFor(view)} />
  </>,
);
