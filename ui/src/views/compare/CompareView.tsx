import { useWindowSync } from "../../sync/windowSync";

/** The compare window's root; it follows the main window and keeps the page's Japanese. */
export function CompareView() {
  useWindowSync("compare");
  return (
    <div className="p-compare">
      <h1 className="u-visually-hidden">比較</h1>
      {/* Compare panes slot. */}
    </div>
  );
}
