// The metadata panel body of the edit tab: the current image's name and path, how many
// images a mark applies to, and the rating and colour-label buttons.

import { LABEL_COLORS } from "../../components/ThumbnailCell";
import { useI18n } from "../../i18n/useI18n";
import { useMemo } from "react";
import { editTargets, mainStore, useMainStore, useShownPath, visiblePaths } from "../../stores/mainStore";
import { COLOR_LABELS } from "../../stores/meta";
import { fileNameOf } from "../../lib/pathNames";
import { commonValue, markLabel, markRating } from "./marking";


/** The image the window shows, its edit targets and their common rating and label. */
export function useMarkTargets() {
  const current = useShownPath();
  const visible = useMainStore(visiblePaths);
  const checkedPaths = useMainStore((s) => s.checkedPaths);
  const metaByPath = useMainStore((s) => s.metaByPath);
  return useMemo(() => {
    // The targets follow from the shown image, the visible images and the checked set alone.
    const targets = current === null ? null : editTargets(mainStore.getState(), current);
    return {
      current,
      targets,
      rating: targets ? commonValue({ metaByPath }, targets, "rating") : undefined,
      label: targets ? commonValue({ metaByPath }, targets, "label") : undefined,
    };
  }, [current, visible, checkedPaths, metaByPath]);
}

export function MetadataPanel() {
  const { t } = useI18n();
  const { current, targets, rating, label } = useMarkTargets();
  if (current === null || targets === null) return <p className="p-metadata-panel__empty">{t("common.unselected")}</p>;

  return (
    <div className="p-metadata-panel">
      <div className="p-metadata-panel__name" title={current}>
        {fileNameOf(current) || current}
      </div>
      <div className="p-metadata-panel__path">{current}</div>
      <div className="p-metadata-panel__status">
        {t("thumbMenu.target", { count: targets.length })} · {t("metadata.undoHint")}
      </div>
      <div className="p-metadata-panel__group">
        <div className="p-metadata-panel__title">レーティング</div>
        <button type="button" className={`c-chip${rating === 0 ? " is-active" : ""}`} onClick={() => void markRating(current, 0)}>
          なし
        </button>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            className={`c-chip p-metadata-panel__star${rating !== undefined && n <= rating ? " is-active" : ""}`}
            onClick={() => void markRating(current, n)}
          >
            ★
          </button>
        ))}
        <div className="p-metadata-panel__hint">キー: 0–5</div>
      </div>
      <div className="p-metadata-panel__group">
        <div className="p-metadata-panel__title">カラーラベル</div>
        <button type="button" className={`c-chip${label === null ? " is-active" : ""}`} onClick={() => void markLabel(current, null)}>
          なし
        </button>
        {COLOR_LABELS.map((key) => (
          <button
            key={key}
            type="button"
            aria-label={key}
            className={`c-chip p-metadata-panel__swatch${label === key ? " is-active" : ""}`}
            style={{ background: LABEL_COLORS[key] }}
            onClick={() => void markLabel(current, key)}
          />
        ))}
        <div className="p-metadata-panel__hint">キー: Numpad 0–5</div>
      </div>
    </div>
  );
}
