// The filter bar of the top bar: EXIF text with suggestions, minimum rating, selection
// statuses with the focus-warning chip, colour labels, and Clear.

import { LABEL_COLORS } from "../../components/ThumbnailCell";
import { useI18n } from "../../i18n/useI18n";
import { isFilterActive, mainStore, useMainStore } from "../../stores/mainStore";
import "./filter.css";

const STATUSES = [
  { status: "picked", key: "filter.picked" },
  { status: "rejected", key: "filter.rejected" },
  { status: "none", key: "filter.unrated" },
] as const;

const LABELS = ["red", "yellow", "green", "blue", "purple"] as const;

const chipClass = (on: boolean) => `p-filter-bar__chip${on ? " p-filter-bar__chip--on" : ""}`;

/** Clicking the rating already set turns the rating filter off. */
export function nextMinRating(current: number, clicked: number): number {
  return current === clicked ? 0 : clicked;
}

export function FilterBar() {
  const { t } = useI18n();
  const hasImages = useMainStore((s) => s.paths.length > 0);
  const minRating = useMainStore((s) => s.filterMinRating);
  const labels = useMainStore((s) => s.filterLabels);
  const statuses = useMainStore((s) => s.filterSelectionStatuses);
  const focusWarning = useMainStore((s) => s.filterFocusWarning);
  const query = useMainStore((s) => s.exifQuery);
  const suggestions = useMainStore((s) => s.exifSuggestions);
  const active = useMainStore(isFilterActive);
  if (!hasImages) return null;
  const store = () => mainStore.getState();

  return (
    <div className="p-filter-bar" role="group" aria-label={t("filter.aria")}>
      <span className="p-filter-bar__caption">{t("filter.label")}</span>
      <input
        className="p-filter-bar__input"
        type="text"
        value={query}
        placeholder={t("filter.exifPlaceholder")}
        list="filter-bar-exif-suggestions"
        onChange={(event) => store().setExifFilter(event.target.value, [])}
      />
      <datalist id="filter-bar-exif-suggestions">
        {suggestions.map((text) => (
          <option key={text} value={text} />
        ))}
      </datalist>
      <div className="p-filter-bar__group" title={t("filter.ratingTitle")}>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            className={`p-filter-bar__star${minRating >= n ? " p-filter-bar__star--on" : ""}`}
            aria-pressed={minRating >= n}
            aria-label={t("filter.ratingAria", { rating: n })}
            onClick={() => store().setFilterMinRating(nextMinRating(store().filterMinRating, n))}
          >
            ★
          </button>
        ))}
      </div>
      <div className="p-filter-bar__group" role="group" aria-label={t("filter.statusAria")}>
        {STATUSES.map(({ status, key }) => (
          <button
            key={status}
            type="button"
            className={chipClass(statuses.has(status))}
            aria-pressed={statuses.has(status)}
            onClick={() => store().toggleFilterSelectionStatus(status)}
          >
            {t(key)}
          </button>
        ))}
        <button
          type="button"
          className={chipClass(focusWarning)}
          aria-pressed={focusWarning}
          title={t("filter.focusWarning")}
          aria-label={t("filter.focusWarning")}
          onClick={() => store().toggleFilterFocusWarning()}
        >
          !
        </button>
      </div>
      <div className="p-filter-bar__group">
        {LABELS.map((label) => {
          const name = t(`color.${label}`);
          return (
            <button
              key={label}
              type="button"
              className={chipClass(labels.has(label))}
              aria-pressed={labels.has(label)}
              title={name}
              aria-label={t("filter.labelAria", { label: name })}
              onClick={() => store().toggleFilterLabel(label)}
            >
              <span className="p-filter-bar__swatch" style={{ background: LABEL_COLORS[label] }} />
            </button>
          );
        })}
        <button
          type="button"
          className={chipClass(labels.has("none"))}
          aria-pressed={labels.has("none")}
          title={t("filter.none")}
          aria-label={t("filter.labelAria", { label: t("filter.none") })}
          onClick={() => store().toggleFilterLabel("none")}
        >
          {"\uFF0D"}
        </button>
      </div>
      <button type="button" className="c-button p-filter-bar__clear" disabled={!active} onClick={() => store().clearFilter()}>
        {t("top.clear")}
      </button>
    </div>
  );
}
