import { CompareView } from "./views/compare/CompareView";
import { ContactSheetView } from "./views/contact-sheet/ContactSheetView";
import { MainView } from "./views/main/MainView";
import { SettingsView } from "./views/settings/SettingsView";

export type Route = "main" | "settings" | "contact-sheet" | "compare";

/** The view of a page from its `view` query parameter; anything unknown shows the main view. */
export function routeFor(view: string | null): Route {
  return view === "settings" || view === "contact-sheet" || view === "compare" ? view : "main";
}

export function viewParam(search: string): string | null {
  return new URLSearchParams(search).get("view");
}

export function RoutedView({ route }: { route: Route }) {
  switch (route) {
    case "settings":
      return <SettingsView />;
    case "contact-sheet":
      return <ContactSheetView />;
    case "compare":
      return <CompareView />;
    default:
      return <MainView />;
  }
}
