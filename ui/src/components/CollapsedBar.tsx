export interface CollapsedBarProps {
  label: string;
  arrow: string;
  vertical: boolean;
  onExpand: () => void;
}

/** Fills a collapsed pane; a click expands it again at its stored size. */
export function CollapsedBar({ label, arrow, vertical, onExpand }: CollapsedBarProps) {
  return (
    <button
      type="button"
      className={`l-app__collapsed-bar l-app__collapsed-bar--${vertical ? "vertical" : "horizontal"}`}
      aria-label={`expand ${label}`}
      onClick={onExpand}
    >
      <span className="l-app__collapsed-arrow">{arrow}</span>
      <span className="l-app__collapsed-label">{label}</span>
    </button>
  );
}
