// Where a thumbnail's image sits inside its square cell: fitted to the turned image, or,
// with a crop, scaled so that exactly the cropped part fills the frame.

import type { Crop } from "../stores/meta";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CellGeometry {
  /** The clipping frame inside the cell. */
  frame: Box;
  /** The image element inside the frame, before its CSS transform. */
  image: Box;
  /** The CSS transform of the image element. */
  transform: string;
  /** Whether a crop is shown. */
  cropped: boolean;
}

export interface CellGeometryInput {
  size: number;
  natural: { w: number; h: number } | null;
  orientationRotation: number;
  rotation: number;
  fillRotation: boolean;
  crop: Crop | null;
}

/** The right-angle turn as 0, 90, 180 or 270. */
export function quarterTurn(orientationRotation: number): number {
  const turned = (Math.round(orientationRotation / 90) * 90) % 360;
  return turned < 0 ? turned + 360 : turned;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** The zoom that makes an image rotated by `rotation` degrees cover a frame of aspect `ratio`. */
export function fillScale(rotation: number, fillRotation: boolean, ratio: number): number {
  if (!fillRotation || rotation === 0) return 1;
  const theta = (Math.abs(rotation) * Math.PI) / 180;
  return Math.cos(theta) + Math.max(ratio, 1 / ratio) * Math.sin(theta);
}

function centred(size: number, width: number, height: number): Box {
  return { left: (size - width) / 2, top: (size - height) / 2, width, height };
}

/** Null while the natural size is unknown: the image then simply fills the cell. */
export function cellGeometry(input: CellGeometryInput): CellGeometry | null {
  const { size, natural, rotation, fillRotation, crop } = input;
  if (!natural || !(natural.w > 0) || !(natural.h > 0)) return null;
  const o = quarterTurn(input.orientationRotation);
  const sideways = o === 90 || o === 270;

  let frame: Box;
  let box: Box;
  if (crop) {
    const width = clamp(crop.width, 0.0001, 1);
    const height = clamp(crop.height, 0.0001, 1);
    const x = clamp(crop.x, 0, 1 - width);
    const y = clamp(crop.y, 0, 1 - height);
    const W = sideways ? natural.h : natural.w;
    const H = sideways ? natural.w : natural.h;
    const u = (width * W) / (height * H);
    frame = u >= 1 ? centred(size, size, size / u) : centred(size, size * u, size);
    const k = frame.width / (width * W);
    box = { left: -x * W * k, top: -y * H * k, width: W * k, height: H * k };
  } else {
    const a = sideways ? natural.h / natural.w : natural.w / natural.h;
    frame = a >= 1 ? centred(size, size, size / a) : centred(size, size * a, size);
    box = { left: 0, top: 0, width: frame.width, height: frame.height };
  }

  // A sideways image element gets the box's sides swapped; turned about its centre it covers the box.
  const image = sideways
    ? {
        left: box.left + (box.width - box.height) / 2,
        top: box.top + (box.height - box.width) / 2,
        width: box.height,
        height: box.width,
      }
    : box;
  const scale = fillScale(rotation, fillRotation, frame.height > 0 ? frame.width / frame.height : 1);
  return { frame, image, transform: `rotate(${o + rotation}deg) scale(${scale})`, cropped: crop !== null };
}
