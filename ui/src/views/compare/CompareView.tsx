// The compare window: up to four images side by side at one shared zoom and pan. It mirrors the
// main window's store and only reads; RAW, TIFF, AVIF and HEIF tiles come transformed from the
// back end, other files are shown as stored.

import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type SyntheticEvent } from "react";
import { useMainStore } from "../../stores/mainStore";
import { defaultDevelop, defaultNikonDevelop, isNikonRaw } from "../../stores/meta";
import { useWindowSync } from "../../sync/windowSync";
import { useDisplayImage } from "../viewer/useDisplayImage";
import { followPointerDrag } from "../viewer/usePreviewZoom";
import { useElementSize } from "../browser/useElementSize";
import { compareCandidates, compareImages, countText, fileName, fitScale, wheelZoom, zoomText } from "./compareMath";
import { ImageStatus } from "../viewer/ImageStatus";
import "./compare.css";

interface Pan {
  x: number;
  y: number;
}

interface TileProps {
  path: string;
  zoom: number;
  pan: Pan;
  /** Told the tile's fit scale (screen pixels per pixel of the shown picture), null while unknown. */
  onFit(path: string, fit: number | null): void;
}

function CompareTile({ path, zoom, pan, onFit }: TileProps) {
  const meta = useMainStore((s) => s.metaByPath.get(path));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [natural, setNatural] = useState<{ src: string; w: number; h: number } | null>(null);
  const tileRef = useRef<HTMLElement>(null);
  const box = useElementSize(tileRef);
  const develop = meta?.develop ?? defaultDevelop();
  const nikon = isNikonRaw(path) ? (develop.nikon ?? defaultNikonDevelop()) : null;
  const source = useDisplayImage(path, nikon, setError, meta?.transform ?? null, setBusy, zoom > 1, develop);
  const fit = natural && natural.src === source ? fitScale(box, natural) : null;
  useEffect(() => onFit(path, fit), [path, fit, onFit]);
  useEffect(() => () => onFit(path, null), [path, onFit]);
  const onLoad = (event: SyntheticEvent<HTMLImageElement>) => {
    const image = event.currentTarget;
    if (source !== null && image.getAttribute("src") === source) setNatural({ src: source, w: image.naturalWidth, h: image.naturalHeight });
  };
  return (
    <figure className="p-compare__tile" ref={tileRef}>
      {source && (
        <img
          className="p-compare__image"
          src={source}
          alt=""
          draggable={false}
          onLoad={onLoad}
          style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
        />
      )}
      <figcaption className="p-compare__caption">{fileName(path)}</figcaption>
      <ImageStatus block="p-compare" busy={busy} error={error} />
    </figure>
  );
}

export function CompareView() {
  useWindowSync("compare");
  const checked = useMainStore((s) => s.checkedPaths);
  const current = useMainStore((s) => s.paths[s.currentIndex]) as string | undefined;
  const candidates = compareCandidates(checked, current);
  const images = compareImages(candidates);
  const [zoom, setZoom] = useState(1);
  const [fits, setFits] = useState<ReadonlyMap<string, number>>(new Map());
  const onFit = useCallback(
    (path: string, fit: number | null) =>
      setFits((old) => {
        if ((old.get(path) ?? null) === fit) return old;
        const next = new Map(old);
        if (fit === null) next.delete(path);
        else next.set(path, fit);
        return next;
      }),
    [],
  );
  const shownZoom = zoomText(zoom, images.flatMap((path) => fits.get(path) ?? []));
  const [pan, setPan] = useState<Pan>({ x: 0, y: 0 });
  const panRef = useRef(pan);
  panRef.current = pan;

  useEffect(() => {
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoom((z) => wheelZoom(z, event.deltaY));
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, []);

  const startPan = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const start = panRef.current;
    followPointerDrag(event, (dx, dy) => setPan({ x: start.x + dx, y: start.y + dy }));
  };

  return (
    <div className="p-compare">
      <header className="p-compare__header">
        <h1 className="p-compare__title">比較</h1>
        <span className="p-compare__info">{[countText(candidates.length, images.length), shownZoom].filter(Boolean).join("・")}</span>
        <button
          type="button"
          className="c-button p-compare__fit"
          onClick={() => {
            setZoom(1);
            setPan({ x: 0, y: 0 });
          }}
        >
          フィット
        </button>
      </header>
      <div className={`p-compare__grid p-compare__grid--${Math.max(1, images.length)}`} onPointerDown={startPan}>
        {images.map((path) => (
          <CompareTile key={path} path={path} zoom={zoom} pan={pan} onFit={onFit} />
        ))}
      </div>
    </div>
  );
}
