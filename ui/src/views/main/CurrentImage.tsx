// The centre pane's picture: the current image, fitted to the pane, from the preview loader,
// with its neighbours preloaded.

import { useCallback, useState } from "react";
import { defaultNikonDevelop, developFilter, isNikonRaw, isRaw } from "../../stores/meta";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { useDisplayImage } from "../preview/useDisplayImage";
import { useImagePreloader } from "../preview/useImagePreloader";

export function CurrentImage() {
  const paths = useMainStore((s) => s.paths);
  const currentIndex = useMainStore((s) => s.currentIndex);
  const path = paths[currentIndex];
  const meta = useMainStore((s) => (path === undefined ? undefined : s.metaByPath.get(path)));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const develop = meta?.develop ?? null;
  const nikon = path !== undefined && isNikonRaw(path) ? (develop?.nikon ?? defaultNikonDevelop()) : null;

  const url = useDisplayImage(path, nikon, setError, null, setBusy, false, develop);
  useImagePreloader(paths, currentIndex);

  const onLoad = useCallback(
    (event: React.SyntheticEvent<HTMLImageElement>) => {
      const image = event.currentTarget;
      if (path !== undefined && image.naturalWidth > 0) {
        mainStore.getState().setImageNaturalSize(path, { w: image.naturalWidth, h: image.naturalHeight });
      }
    },
    [path],
  );

  if (path === undefined) return <div className="p-current-image" />;
  const filter = develop && !isRaw(path) ? developFilter(develop) : undefined;
  return (
    <div className={`p-current-image${busy ? " is-busy" : ""}`}>
      {url && <img className="p-current-image__picture" src={url} alt="" draggable={false} style={{ filter }} onLoad={onLoad} />}
      {!url && error && <p className="p-current-image__error">{error}</p>}
    </div>
  );
}
