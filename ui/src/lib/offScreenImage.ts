// An image loaded off screen and, where asked, decoded: while the element is held its decoded
// pixels stay, so the picture can be painted at once where it is shown; an empty source stops a
// load still running and lets the pixels go.

export interface OffScreenImage {
  image: HTMLImageElement;
  /** Settles (never rejects) once the web view has decoded the picture or failed to: a failure
   *  shows where the picture is shown. At once when nothing is decoded ahead, or without decode()
   *  (an older web view). */
  decoded: Promise<void>;
}

export function loadOffScreen(
  url: string,
  { decode = true, image = new Image() }: { decode?: boolean; image?: HTMLImageElement } = {},
): OffScreenImage {
  image.decoding = "async";
  image.src = url;
  const decoded = decode && typeof image.decode === "function" ? image.decode().catch(() => {}) : Promise.resolve();
  return { image, decoded };
}
