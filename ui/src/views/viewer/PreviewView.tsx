// The large view of the current image. It never renders pixels: the loader delivers a source,
// and the edits show through CSS (quarter turn and free rotation, fill zoom, crop box, and for
// non-RAW files a filter approximating the tone edits). Zoom, pan and stepping live here too.
// A photo that fits the view is shown through its screen-sized stand-in, whose answer also frames
// it; zoomed in, the file itself.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type SyntheticEvent } from "react";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, useMainStore, useShownPath, visiblePaths, visiblePositions } from "../../stores/mainStore";
import { defaultDevelop, defaultNikonDevelop, developFilter, emptyMeta, isNikonRaw, isRaw } from "../../stores/meta";
import { useElementSize } from "../browser/useElementSize";
import { knownThumbnail } from "../browser/useThumbnail";
import { hasStandIn, standInCovers, standInSide, useStandIn } from "./standIn";
import { isPlainDisplayUrl, useDisplayImage } from "./useDisplayImage";
import { useImagePreloader } from "./useImagePreloader";
import { CropOverlay } from "../transform/CropOverlay";
import { cropRatio, FULL_CROP, normalizeOrientation } from "../transform/cropMath";
import { usePictureSource } from "./usePictureSource";
import { usePreviewZoom } from "./usePreviewZoom";
import {
  actualPixelsZoom,
  CROP_EDGE_MARGIN,
  croppedLayout,
  EMPTY_BOX,
  fillRotationZoom,
  fitBox,
  isNikonRenderSource,
  zoomPercent,
  type Box,
} from "./viewerMath";
import { ImageStatus } from "./ImageStatus";
import "./viewer.css";

export const NEUTRAL_FILTER = developFilter(defaultDevelop());

// What the viewer says when the web view fails to decode the file it was given (one whose name
// claims a format it is not in); no command has failed, so there is no message of the back end.
const CANNOT_SHOW = "画像を表示できません";

interface Measured {
  path: string;
  aspect: number;
  natural: { w: number; h: number };
}

const noop = () => {};

const boxStyle = (box: Box): CSSProperties => ({ left: box.left, top: box.top, width: box.width, height: box.height });

/** The image element's box inside a box of the given size: turned a quarter, its sides swap about the centre. */
function pictureBox(width: number, height: number, quarter: boolean): Box {
  if (!quarter) return { left: 0, top: 0, width, height };
  return { left: (width - height) / 2, top: (height - width) / 2, width: height, height: width };
}

export function PreviewView() {
  const { t } = useI18n();
  // The photo the filter shows; the neighbours to preload are those the filter shows too.
  const path = useShownPath() ?? undefined;
  const listed = useMainStore((s) => s.paths.length > 0);
  const visible = useMainStore(visiblePaths);
  const position = useMainStore((s) => (path === undefined ? 0 : (visiblePositions(s).get(path) ?? 0)));
  const meta = useMainStore((s) => (path === undefined ? undefined : s.metaByPath.get(path))) ?? emptyMeta();
  const cropMode = useMainStore((s) => s.cropMode);
  const cropAspectKey = useMainStore((s) => s.cropAspectKey);

  const viewRef = useRef<HTMLDivElement>(null);
  const view = useElementSize(viewRef);
  // Measured by the hidden loader, or replaced by a Nikon render's size; only for its own path.
  const [loadedState, setLoaded] = useState<Measured | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The last source the web view failed to decode; it speaks only while that source is shown.
  const [undecodable, setUndecodable] = useState<string | null>(null);

  const side = standInSide(view);
  const wantsStandIn = path !== undefined && side !== null && hasStandIn(path);
  // Until the screen stand-in comes (a held arrow key passes photos faster than the back end decodes
  // them), the photo's thumbnail that the strip has already decoded stands in: coarser, framed the same.
  const thumbnail = wantsStandIn ? knownThumbnail(path) : null;
  const { standIn: screenStandIn, failure: standInFailure } = useStandIn(wantsStandIn ? path : null, side, thumbnail !== null);
  const standIn = screenStandIn ?? (standInFailure === null ? thumbnail : null);
  const loaded = loadedState && loadedState.path === path ? loadedState : null;
  const fromStandIn: Measured | null =
    path !== undefined && standIn ? { path, aspect: standIn.width / standIn.height, natural: { w: standIn.width, h: standIn.height } } : null;
  const measured = loaded ?? fromStandIn;

  const { develop, transform } = meta;
  const orientation = normalizeOrientation(transform.orientationRotation);
  const quarter = orientation === 90 || orientation === 270;
  const aspect = measured?.aspect ?? null;
  const orientedAspect = aspect === null ? null : quarter ? 1 / aspect : aspect;
  const frame = orientedAspect === null ? EMPTY_BOX : fitBox(orientedAspect, view, cropMode ? CROP_EDGE_MARGIN : 0);
  const crop = transform.crop;
  const layout = crop && !cropMode && orientedAspect !== null ? croppedLayout(crop, orientedAspect, view.width, view.height) : null;
  const clip = layout ? layout.frame : frame;
  // The width in the view of the whole turned image, to tell how many natural pixels it shows.
  const pictureWidth = layout ? layout.image.width : frame.width;
  const pictureHeight = layout ? layout.image.height : frame.height;
  const naturalAcross = measured ? (quarter ? measured.natural.h : measured.natural.w) : null;

  const zoom = usePreviewZoom({ viewRef, view, frame: clip, fullPixelsZoom: actualPixelsZoom(naturalAcross, pictureWidth), imageKey: path });

  const nikon = path !== undefined && isNikonRaw(path) ? (develop.nikon ?? defaultNikonDevelop()) : null;
  const source = useDisplayImage(path, nikon, setError, null, setBusy, zoom.zoom > 1, develop);
  const plain = useDisplayImage(path !== undefined && isNikonRaw(path) ? path : null, null, noop, null, noop);
  const measureSource = path !== undefined && isNikonRaw(path) ? plain : source;

  const plainSource = path !== undefined && (source === null || isPlainDisplayUrl(path, source));
  const wantFull = zoom.zoom > 1 || side === null || !standInCovers(side, { width: pictureWidth, height: pictureHeight });
  const picture = usePictureSource(source, plainSource, standIn, wantFull);
  // Neighbours wait while the photo in view waits for its stand-in, or its file is being prepared.
  useImagePreloader(visible, position, side, (wantsStandIn && screenStandIn === null && standInFailure === null) || picture.preparing);

  const standInWidth = fromStandIn?.natural.w;
  const standInHeight = fromStandIn?.natural.h;
  useEffect(() => {
    if (path !== undefined && standInWidth && standInHeight) mainStore.getState().setImageNaturalSize(path, { w: standInWidth, h: standInHeight });
  }, [path, standInWidth, standInHeight]);

  const onMeasure = useCallback(
    (event: SyntheticEvent<HTMLImageElement>) => {
      const image = event.currentTarget;
      // Only the current image's own source measures it.
      if (path === undefined || image.getAttribute("src") !== measureSource) return;
      if (image.naturalWidth <= 0 || image.naturalHeight <= 0) return;
      const natural = { w: image.naturalWidth, h: image.naturalHeight };
      setLoaded({ path, aspect: natural.w / natural.h, natural });
      mainStore.getState().setImageNaturalSize(path, natural);
    },
    [path, measureSource],
  );

  // A full-size Nikon render replacing its preview keeps a view that showed 100 % at 100 %.
  const onPictureLoad = (event: SyntheticEvent<HTMLImageElement>) => {
    const image = event.currentTarget;
    if (!measured || path === undefined || !isNikonRenderSource(picture.url) || image.naturalWidth <= 0) return;
    const natural = { w: image.naturalWidth, h: image.naturalHeight };
    if (natural.w === measured.natural.w && natural.h === measured.natural.h) return;
    const before = quarter ? measured.natural.h : measured.natural.w;
    const after = quarter ? natural.h : natural.w;
    setLoaded({ ...measured, natural });
    mainStore.getState().setImageNaturalSize(path, natural);
    if (pictureWidth > 0 && Math.abs((zoom.zoom * pictureWidth) / before - 1) < 0.001) zoom.setZoom(after / pictureWidth);
  };

  const onDecodeError = (event: SyntheticEvent<HTMLImageElement>) => setUndecodable(event.currentTarget.getAttribute("src"));
  const decodeFailed = undecodable !== null && (undecodable === measureSource || undecodable === picture.url);
  // Every road says why it shows nothing: the loader's error, the back end's word on the photo
  // (it reads a cut-off JPEG that the web view paints as nothing), or the web view's failure.
  const shownError = error ?? standInFailure ?? (decodeFailed ? CANNOT_SHOW : null);

  const zoomed = zoom.zoom > 1;
  const classes = `p-preview${zoomed ? " p-preview--zoomed" : ""}`;
  if (path === undefined) {
    return (
      <div ref={viewRef} className={classes}>
        <p className="p-preview__empty">{t(listed ? "contactSheet.noFilterResults" : "preview.selectFolder")}</p>
      </div>
    );
  }

  const fill = transform.fillRotation && aspect !== null ? fillRotationZoom(transform.rotation, aspect) : 1;
  const filter = isRaw(path) ? NEUTRAL_FILTER : developFilter(develop);
  const pictureStyle = (box: Box): CSSProperties => ({
    ...boxStyle(box),
    transform: `rotate(${orientation + transform.rotation}deg) scale(${fill})`,
    filter,
  });
  const clipStyle: CSSProperties = { ...boxStyle(clip) };
  if (zoomed || zoom.pan.x !== 0 || zoom.pan.y !== 0) {
    clipStyle.transform = `translate(${zoom.pan.x}px, ${zoom.pan.y}px) scale(${zoom.zoom})`;
  }
  const shown = measured !== null && clip.width > 0 && picture.url !== null;
  const measuring = measured === null && view.width > 0 && (!wantsStandIn || standInFailure !== null) && !!measureSource;
  const pictureProps = {
    className: "p-preview__picture",
    src: picture.url ?? undefined,
    alt: "",
    draggable: false,
    "data-path": path,
    "data-stand-in": picture.standIn ? "" : undefined,
    onLoad: onPictureLoad,
    onError: onDecodeError,
  };
  const percent = zoomPercent(zoom.zoom, pictureWidth, naturalAcross);
  const zoomLabel = zoom.zoom === 1 ? t("preview.fit") : `${percent}%`;

  return (
    <div ref={viewRef} className={classes} onPointerDown={zoom.onPointerDown} onDoubleClick={zoom.onDoubleClick}>
      {measuring && <img key={measureSource} className="p-preview__loader" src={measureSource} alt="" onLoad={onMeasure} onError={onDecodeError} />}
      {shown && (
        <div className="p-preview__clip" style={clipStyle}>
          {layout ? (
            <div className="p-preview__image-box" style={boxStyle(layout.image)}>
              <img {...pictureProps} style={pictureStyle(pictureBox(layout.image.width, layout.image.height, quarter))} />
            </div>
          ) : (
            <img {...pictureProps} style={pictureStyle(pictureBox(clip.width, clip.height, quarter))} />
          )}
        </div>
      )}
      {shown && cropMode && (
        // Beside the clipping box, not in it, so that the handles on the image's edges are whole.
        <div className="p-preview__crop-box" style={clipStyle}>
          <CropOverlay
            crop={crop ?? FULL_CROP}
            interactive
            aspectRatio={cropRatio(cropAspectKey, orientedAspect)}
            onChange={(next) => mainStore.getState().setCrop(path, next)}
          />
        </div>
      )}
      <ImageStatus block="p-preview" busy={busy} error={shownError} />
      {!cropMode && (
        <>
          <button type="button" className="p-preview__nav p-preview__nav--prev" aria-label="prev" onClick={() => mainStore.getState().step(-1)}>
            ‹
          </button>
          <button type="button" className="p-preview__nav p-preview__nav--next" aria-label="next" onClick={() => mainStore.getState().step(1)}>
            ›
          </button>
        </>
      )}
      <div className="p-preview__zoom">
        <span className="p-preview__zoom-label">{zoomLabel}</span>
        <input
          type="range"
          className="p-preview__zoom-range"
          min={1}
          max={8}
          step={0.05}
          value={zoom.zoom}
          title={`${t("preview.zoom")}: ${zoomLabel}`}
          onChange={(event) => zoom.setZoom(Number(event.target.value))}
        />
        <button
          type="button"
          className="p-preview__zoom-reset"
          title={`${t("preview.fit")} (Cmd+0)`}
          aria-label={t("preview.zoomReset")}
          onClick={zoom.resetZoom}
        >
          ⊡
        </button>
      </div>
    </div>
  );
}
