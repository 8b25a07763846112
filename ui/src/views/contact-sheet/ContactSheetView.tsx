import { StatusBar } from "../../components/StatusBar";
import { useI18n, useLanguageSync } from "../../i18n/useI18n";
import { useMainStore } from "../../stores/mainStore";
import { useWindowSync } from "../../sync/windowSync";

function baseName(path: string): string {
  const name = path.split(/[\\/]/).pop();
  return name ? name : path;
}

/** The contact-sheet window's root: follows the main window's listing and reports changes back. */
export function ContactSheetView() {
  useLanguageSync();
  useWindowSync("contact-sheet");
  const { t } = useI18n();
  const currentDir = useMainStore((s) => s.currentDir);
  return (
    <div className="p-contact-sheet">
      <h1 className="p-contact-sheet__title">{currentDir ? baseName(currentDir) : t("contactSheet.title")}</h1>
      {/* Top bar (contact-sheet variant), metadata bar and grid slots. */}
      <div className="p-contact-sheet__body" />
      <StatusBar />
    </div>
  );
}
