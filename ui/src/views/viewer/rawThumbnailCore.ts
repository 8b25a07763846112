// Scales a developed RAW preview down to a PNG thumbnail of at most 640 pixels on its long
// side. The worker runs it with an off-screen canvas; pages without one run it with a canvas
// element of the document.

export const RAW_THUMBNAIL_MAX_EDGE = 640;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface ThumbnailSurface<Image extends DecodedImage> {
  /** Decodes the data, scaled to the given size when one is given. */
  decode(data: Blob, size: { width: number; height: number } | null): Promise<Image>;
  /** Draws the image onto a new canvas of the given size and answers it as a PNG. */
  render(image: Image, width: number, height: number): Promise<Blob>;
}

/** Width and height from a PNG's header, when the data is a PNG with a non-zero size. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length < 24 || PNG_SIGNATURE.some((value, i) => bytes[i] !== value)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  return width > 0 && height > 0 ? { width, height } : null;
}

/** The size of an image scaled to fit the long-edge limit, never enlarged. */
export function fittedSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, RAW_THUMBNAIL_MAX_EDGE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The thumbnail PNG of the image at `url`, or null on any failure. */
export async function makeRawThumbnail<Image extends DecodedImage>(
  url: string,
  surface: ThumbnailSurface<Image>,
  fetchData: (url: string) => Promise<Response> = (address) => fetch(address),
): Promise<Blob | null> {
  let image: Image | null = null;
  try {
    const response = await fetchData(url);
    if (!response.ok) return null;
    const data = await response.blob();
    const header = pngSize(new Uint8Array(await data.slice(0, 24).arrayBuffer()));
    // Decoding straight to the small size keeps a full-size preview out of memory.
    image = await surface.decode(data, header ? fittedSize(header.width, header.height) : null);
    const size = fittedSize(image.width, image.height);
    return await surface.render(image, size.width, size.height);
  } catch {
    return null;
  } finally {
    image?.close();
  }
}

/** The surface of a worker: image bitmaps and an off-screen canvas. */
export const offscreenSurface: ThumbnailSurface<ImageBitmap> = {
  decode: (data, size) =>
    size
      ? createImageBitmap(data, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: "low" })
      : createImageBitmap(data),
  render: async (image, width, height) => {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    context.drawImage(image, 0, 0, width, height);
    return canvas.convertToBlob({ type: "image/png" });
  },
};

export function offscreenSupported(): boolean {
  return typeof OffscreenCanvas !== "undefined" && typeof createImageBitmap === "function";
}
