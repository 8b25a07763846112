// The compare window: up to four images side by side at one shared zoom and pan. It mirrors the
// main window's store and only reads; RAW, TIFF, AVIF and HEIF tiles come transformed from the
// back end, other files are shown as stored.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useMainStore } from "../../stores/mainStore";
import { defaultDevelop, defaultNikonDevelop, isNikonRaw } from "../../stores/meta";
import { useWindowSync } from "../../sync/windowSync";
import { useDisplayImage } from "../viewer/useDisplayImage";
import { followPointerDrag } from "../viewer/usePreviewZoom";
import { compareImages, fileName, wheelZoom } from "./compareMath";
import { ImageStatus } from "../viewer/ImageStatus";
import "./compare.css";

interface Pan {
  x: number;
  y: number;
}

function CompareTile({ path, zoom, pan }: { path: string; zoom: number; pan: Pan }) {
  const meta = useMainStore((s) => s.metaByPath.get(path));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const develop = meta?.develop ?? defaultDevelop();
  const nikon = isNikonRaw(path) ? (develop.nikon ?? defaultNikonDevelop()) : null;
  const source = useDisplayImage(path, nikon, setError, meta?.transform ?? null, setBusy, zoom > 1, develop);
  return (
    <figure className="p-compare__tile">
      {source && (
        <img
          className="p-compare__image"
          src={source}
          alt=""
          draggable={false}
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
  const images = compareImages(checked, current);
  const [zoom, setZoom] = useState(1);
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
        <span className="p-compare__info">
          {images.length} 枚・{Math.round(zoom * 100)}%
        </span>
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
          <CompareTile key={path} path={path} zoom={zoom} pan={pan} />
        ))}
      </div>
    </div>
  );
}
