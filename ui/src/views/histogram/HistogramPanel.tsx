// The histogram of the current image as it looks with its present develop and transform
// settings. Requests wait for a short pause after the last change; stale answers are dropped
// and Nikon RAW requests run one after another, since each may start an SDK render.

import { useMemo, useRef, useState } from "react";
import { computeHistogram, type Histogram } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, metaOf, useMainStore, useShownPath } from "../../stores/mainStore";
import { isNikonRaw, toSidecarRecord } from "../../stores/meta";
import { HISTOGRAM_HEIGHT, HISTOGRAM_WIDTH, histogramPaths } from "./histogramPath";
import { useLoader } from "../../lib/useLoader";
import "./histogram.css";

export const HISTOGRAM_DELAY_MS = 150;
export const NIKON_HISTOGRAM_DELAY_MS = 350;

export function HistogramPanel() {
  const { t } = useI18n();
  const path = useShownPath() ?? undefined;
  // Only develop and transform changes ask again; marks leave the curves alone.
  const changeKey = useMainStore((s) => {
    if (path === undefined) return "";
    const meta = metaOf(s, path);
    return JSON.stringify([meta.develop, meta.transform]);
  });
  const collapsed = useMainStore((s) => s.collapsed.histogram);
  const [data, setData] = useState<Histogram | null>(null);
  const [loading, setLoading] = useState(false);
  const nikonChain = useRef<Promise<unknown>>(Promise.resolve());

  // Edits come in bursts: the request waits until they pause, and a Nikon request waits for the
  // one before it.
  useLoader(
    path === undefined || collapsed
      ? null
      : (stale) => {
          const nikon = isNikonRaw(path);
          const send = () => computeHistogram(path, toSidecarRecord(metaOf(mainStore.getState(), path)));
          const request = () => {
            if (!nikon) return send();
            const queued = nikonChain.current.then(send);
            nikonChain.current = queued.catch(() => {});
            return queued;
          };
          return new Promise<Histogram | null>((resolve, reject) =>
            setTimeout(() => (stale() ? resolve(null) : request().then(resolve, reject)), nikon ? NIKON_HISTOGRAM_DELAY_MS : HISTOGRAM_DELAY_MS),
          );
        },
    [path, changeKey, collapsed],
    {
      onStart: () => {
        if (path === undefined) setData(null);
        else if (!collapsed) setLoading(true);
      },
      onAnswer: (reply) => {
        setData(reply);
        setLoading(false);
      },
      onFailure: () => {
        setData(null);
        setLoading(false);
      },
    },
  );

  const paths = useMemo(() => (data ? histogramPaths(data) : null), [data]);
  if (path === undefined) return <p className="p-histogram-panel__empty">{t("common.unselected")}</p>;
  return (
    <div className="p-histogram-panel">
      {paths && (
        <svg
          className="p-histogram-panel__chart"
          viewBox={`0 0 ${HISTOGRAM_WIDTH} ${HISTOGRAM_HEIGHT}`}
          preserveAspectRatio="none"
          aria-hidden="true"
        >
          <path className="p-histogram-panel__channel p-histogram-panel__channel--r" d={paths.r} />
          <path className="p-histogram-panel__channel p-histogram-panel__channel--g" d={paths.g} />
          <path className="p-histogram-panel__channel p-histogram-panel__channel--b" d={paths.b} />
        </svg>
      )}
      {loading && <div className="p-histogram-panel__loading" aria-label={t("common.loading")} />}
    </div>
  );
}
