// One square thumbnail: the image turned, rotated and cropped as its record says, its tone
// edits as a display filter, and its marks as badges, stars, label dot and group bar.

import { memo, useEffect, type KeyboardEvent, type MouseEvent } from "react";
import type { NaturalSize } from "../stores/mainStore";
import { defaultDevelop, developFilter, isRaw, type Develop, type ImageMeta } from "../stores/meta";
import { useEditedThumbnail } from "../views/viewer/editedThumbnails";
import { useThumbnail } from "../views/browser/useThumbnail";
import { cellGeometry, quarterTurn } from "./thumbnailGeometry";

export const LABEL_COLORS: Readonly<Record<string, string>> = {
  red: "#e53935",
  yellow: "#fbc02d",
  green: "#43a047",
  blue: "#1e88e5",
  purple: "#8e24aa",
};

export const GROUP_COLORS = [
  "#e53935", "#fb8c00", "#fdd835", "#43a047", "#00acc1", "#1e88e5", "#5e35b1", "#d81b60", "#6d4c41", "#546e7a",
] as const;

export type CellActivation = MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>;

export interface ThumbnailCellProps {
  path: string;
  current: boolean;
  checked: boolean;
  /** The image's record, or undefined while it has not been loaded. */
  meta: ImageMeta | undefined;
  size: number;
  /** Horizontal start offset inside the strip (filmstrip). */
  left?: number;
  group: number | undefined;
  focusWarning: boolean;
  natural: NaturalSize | null;
  onActivate(path: string, event: CellActivation): void;
  onToggleCheck(path: string): void;
  onNaturalSize?(path: string, size: NaturalSize): void;
  onContextMenu?(path: string, event: MouseEvent<HTMLElement>): void;
  onMouseDown?(path: string, event: MouseEvent<HTMLElement>): void;
}

export function isDevelopEdited(develop: Develop | null): boolean {
  if (!develop) return false;
  return (
    develop.exposure !== 0 ||
    develop.contrast !== 0 ||
    develop.highlights !== 0 ||
    develop.shadows !== 0 ||
    develop.saturation !== 0 ||
    develop.highlightProtection !== 0 ||
    develop.toneProfile !== "standard"
  );
}

const px = (value: number) => `${value}px`;

function SliderIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path d="M1 3h8M1 7h8" stroke="currentColor" strokeWidth="1.2" />
      <circle cx="3" cy="3" r="1.3" fill="currentColor" />
      <circle cx="7" cy="7" r="1.3" fill="currentColor" />
    </svg>
  );
}

function LevelIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path d="M1 7L9 3" stroke="currentColor" strokeWidth="1.2" />
      <path d="M1 8.5h8" stroke="currentColor" strokeWidth="0.8" opacity="0.6" />
    </svg>
  );
}

function CropIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path d="M2.5 0.5v7h7M0.5 2.5h7v7" fill="none" stroke="currentColor" strokeWidth="1.2" />
    </svg>
  );
}

export const ThumbnailCell = memo(function ThumbnailCell(props: ThumbnailCellProps) {
  const { path, current, checked, meta, size, left, group, focusWarning, natural } = props;
  const { thumbnail, onError } = useThumbnail(path);
  const develop = meta ? meta.develop : null;
  const raw = isRaw(path);
  const edited = useEditedThumbnail(path, raw ? (develop ?? defaultDevelop()) : null);
  const source = edited ?? thumbnail?.url ?? null;

  const onNaturalSize = props.onNaturalSize;
  useEffect(() => {
    if (!thumbnail || !onNaturalSize) return;
    if (!natural || natural.w !== thumbnail.width || natural.h !== thumbnail.height) {
      onNaturalSize(path, { w: thumbnail.width, h: thumbnail.height });
    }
    // Only a newly loaded thumbnail reports its size.
  }, [thumbnail]);

  const transform = meta?.transform;
  const o = quarterTurn(transform?.orientationRotation ?? 0);
  const rotation = transform?.rotation ?? 0;
  const crop = transform?.crop ?? null;
  const geometry = cellGeometry({
    size,
    natural,
    orientationRotation: o,
    rotation,
    fillRotation: transform?.fillRotation ?? true,
    crop,
  });
  const filter = edited || !develop ? "none" : developFilter(develop);
  const rating = meta?.rating ?? 0;
  const label = meta?.label ?? null;
  const status = meta?.selectionStatus ?? "none";

  const imageStyle = geometry
    ? {
        left: px(geometry.image.left),
        top: px(geometry.image.top),
        width: px(geometry.image.width),
        height: px(geometry.image.height),
        transform: geometry.transform,
        filter,
      }
    : { left: 0, top: 0, width: "100%", height: "100%", objectFit: "contain" as const, transform: `rotate(${o + rotation}deg)`, filter };
  const frameStyle = geometry
    ? { left: px(geometry.frame.left), top: px(geometry.frame.top), width: px(geometry.frame.width), height: px(geometry.frame.height) }
    : { left: 0, top: 0, width: "100%", height: "100%" };

  const classes = ["p-thumb-cell"];
  if (current) classes.push("is-current");
  if (checked) classes.push("is-checked");

  return (
    <div
      className={classes.join(" ")}
      style={{ width: px(size), height: px(size), ...(left !== undefined ? { left: px(left) } : {}) }}
      role="button"
      // The list of cells is one Tab stop: the current image's cell (useRovingCells).
      tabIndex={current ? 0 : -1}
      aria-pressed={current}
      data-path={path}
      onClick={(event) => {
        // A press on the cell takes the focus, so that Enter afterwards is the cell's.
        event.currentTarget.focus({ preventScroll: true });
        props.onActivate(path, event);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") props.onActivate(path, event);
      }}
      onContextMenu={props.onContextMenu ? (event) => props.onContextMenu!(path, event) : undefined}
      onMouseDown={props.onMouseDown ? (event) => props.onMouseDown!(path, event) : undefined}
    >
      {source ? (
        <div className="p-thumb-cell__frame" style={frameStyle}>
          <img
            key={JSON.stringify([crop, o, rotation])}
            className="p-thumb-cell__image"
            src={source}
            alt=""
            draggable={false}
            decoding="async"
            style={imageStyle}
            onError={edited ? undefined : onError}
          />
        </div>
      ) : (
        <div className="p-thumb-cell__placeholder" />
      )}
      <button
        type="button"
        className="p-thumb-cell__check"
        aria-label={checked ? "選択解除" : "選択"}
        tabIndex={current ? 0 : -1}
        onClick={(event) => {
          event.stopPropagation();
          props.onToggleCheck(path);
        }}
        onKeyDown={(event) => {
          // Enter and Space press the button, not the cell or the window's keys (Space zooms).
          if (event.key === "Enter" || event.key === " ") event.stopPropagation();
        }}
      >
        {checked ? "✓" : ""}
      </button>
      <div className="p-thumb-cell__badges">
        {status === "picked" && <span className="p-thumb-cell__badge p-thumb-cell__badge--picked" title="採用">✓</span>}
        {status === "rejected" && <span className="p-thumb-cell__badge p-thumb-cell__badge--rejected" title="除外">×</span>}
        {focusWarning && <span className="p-thumb-cell__badge p-thumb-cell__badge--focus" title="ピント注意">!</span>}
        {isDevelopEdited(develop) && (
          <span className="p-thumb-cell__badge" title="現像編集済み">
            <SliderIcon />
          </span>
        )}
        {rotation !== 0 && (
          <span className="p-thumb-cell__badge" title="角度調整済み">
            <LevelIcon />
          </span>
        )}
        {geometry?.cropped && (
          <span className="p-thumb-cell__badge" title="クロップ済み">
            <CropIcon />
          </span>
        )}
      </div>
      {label && LABEL_COLORS[label] && <span className="p-thumb-cell__label" style={{ background: LABEL_COLORS[label] }} />}
      {rating > 0 && (
        <span className="p-thumb-cell__stars" aria-label={`${rating}`}>
          {[1, 2, 3, 4, 5].map((star) => (
            <span key={star} className={star <= rating ? "is-active" : undefined}>
              ★
            </span>
          ))}
        </span>
      )}
      {group !== undefined && (
        <span className="p-thumb-cell__group" style={{ background: GROUP_COLORS[((group % 10) + 10) % 10] }} />
      )}
    </div>
  );
});
