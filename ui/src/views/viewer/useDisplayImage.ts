// Which file the viewer shows for an image: the file itself when the web view can show it,
// else the back end's display file, and for a RAW file with edits the developed preview,
// started 350 ms after the last change and one at a time per viewer.

import { useEffect, useRef, useState } from "react";
import { decodeRawForDisplay, developGenericPreview, developNikonPreview, fileUrl } from "../../api/commands";
import { defaultNikonDevelop, isNikonRaw, isRaw, type Develop, type NikonDevelop, type Transform } from "../../stores/meta";
import { cancelEditedThumbnail, requestEditedThumbnail, useEditedThumbnailsEnabled } from "./editedThumbnails";
import { errorText } from "../../lib/errorText";
import { fileRevision, revisedUrl, useFileRevision } from "../../stores/fileRevisions";

export const DEVELOP_DELAY_MS = 350;

const CONVERTED_EXTENSIONS = new Set(["tif", "tiff", "avif", "heic", "heif"]);

function lowerExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
}

/** Files the web view cannot show itself: RAW, TIFF, AVIF and HEIF. */
export function needsConversion(path: string): boolean {
  return isRaw(path) || CONVERTED_EXTENSIONS.has(lowerExtension(path));
}

export function isGenericRaw(path: string): boolean {
  return isRaw(path) && !isNikonRaw(path);
}

// Equal display requests of every viewer share one call while it runs.
const displayRequests = new Map<string, Promise<string>>();
// The plain display file (no transform) last answered for each path, least recent first.
const displayFiles = new Map<string, string>();
const DISPLAY_FILES_KEPT = 256;

export function requestDisplayFile(path: string, transform: Transform | null): Promise<string> {
  const key = JSON.stringify([path, transform ?? null]);
  let request = displayRequests.get(key);
  if (!request) {
    request = decodeRawForDisplay(path, transform ?? null);
    displayRequests.set(key, request);
    const forget = () => {
      if (displayRequests.get(key) === request) displayRequests.delete(key);
    };
    request.then(forget, forget);
    if (!transform)
      request.then((answer) => {
        displayFiles.delete(path);
        displayFiles.set(path, answer);
        if (displayFiles.size > DISPLAY_FILES_KEPT) displayFiles.delete(displayFiles.keys().next().value as string);
      }, () => {});
  }
  return request;
}

/** Whether a URL shows the image's plain displayable file (the file itself, or its display file
 *  without edits), as opposed to a development or a transformed preview. */
export function isPlainDisplayUrl(path: string, url: string): boolean {
  if (url === fileUrl(path)) return true;
  const display = displayFiles.get(path);
  return display !== undefined && url === fileUrl(display);
}

function differsFromAsShot(settings: NikonDevelop): boolean {
  const asShot = defaultNikonDevelop();
  return (Object.keys(asShot) as (keyof NikonDevelop)[]).some((key) => settings[key] !== asShot[key]);
}

function initialUrl(path: string | null | undefined): string | null {
  if (!path || needsConversion(path)) return null;
  return revisedUrl(fileUrl(path), fileRevision(path));
}

// The URL shown for a path, remembered with the path it belongs to: after a change of image the
// previous image's URL is never handed out under the new path, not even for one render.
interface ShownUrl {
  path: string | null | undefined;
  url: string | null;
}

interface EditedTarget {
  path: string;
  develop: Develop;
  source: string;
}

export function useDisplayImage(
  path: string | null | undefined,
  nikonSettings: NikonDevelop | null | undefined,
  onError: (error: string | null) => void,
  transform: Transform | null | undefined,
  onBusy: (busy: boolean) => void,
  fullResolution = false,
  develop?: Develop | null,
): string | null {
  const [shown, setShown] = useState<ShownUrl>(() => ({ path, url: initialUrl(path) }));
  const callbacks = useRef({ onError, onBusy, nikonSettings, transform, develop });
  callbacks.current = { onError, onBusy, nikonSettings, transform, develop };
  const lastPath = useRef<string | null | undefined>(undefined);
  const developments = useRef<Promise<unknown>>(Promise.resolve());
  const editedTarget = useRef<EditedTarget | null>(null);
  const editedEnabled = useEditedThumbnailsEnabled();
  const revision = useFileRevision(path);

  const convert = !!path && needsConversion(path);
  const nikonKey = nikonSettings ? JSON.stringify([nikonSettings, transform ?? null]) : "";
  const genericKey = path && isGenericRaw(path) && develop ? JSON.stringify([develop, transform ?? null]) : "";

  useEffect(() => {
    const { onError: reportError, onBusy: reportBusy, nikonSettings: nikon, transform: given, develop: edits } = callbacks.current;
    let current = true;
    let developed = false;
    let timer: ReturnType<typeof setTimeout> | null = null;

    editedTarget.current = null;
    if (path && isRaw(path) && edits) cancelEditedThumbnail();
    reportError(null);
    reportBusy(false);
    const pathChanged = path !== lastPath.current;
    lastPath.current = path;

    const setUrl = (url: string | null) => setShown({ path, url });
    if (!path) {
      setUrl(null);
      return;
    }
    if (!convert) {
      setUrl(revisedUrl(fileUrl(path), revision));
      return;
    }

    const offerEdited = (answer: string, sent: Transform | null) => {
      if (!isRaw(path) || !edits || sent) return;
      const target = { path, develop: edits, source: fileUrl(answer) };
      editedTarget.current = target;
      requestEditedThumbnail(target.path, target.develop, target.source);
    };

    const showDisplayFile = (sent: Transform | null, offer: boolean) => {
      requestDisplayFile(path, sent).then(
        (answer) => {
          if (!current || developed) return;
          setUrl(fileUrl(answer));
          if (offer) offerEdited(answer, sent);
        },
        (error: unknown) => {
          if (current && !developed) reportError(errorText(error));
        },
      );
    };

    // Developments of this viewer run one after the other, each only while its run is current.
    const startDevelopment = (sent: Transform | null, run: () => Promise<string>) => {
      reportBusy(true);
      timer = setTimeout(() => {
        timer = null;
        const step = developments.current.then(async () => {
          if (!current) return;
          try {
            const answer = await run();
            if (!current) return;
            developed = true;
            setUrl(fileUrl(answer));
            reportBusy(false);
            offerEdited(answer, sent);
          } catch (error) {
            if (!current) return;
            reportError(errorText(error));
            reportBusy(false);
          }
        });
        developments.current = step;
      }, DEVELOP_DELAY_MS);
    };

    if (genericKey !== "" && edits) {
      const sent = given ?? null;
      if (pathChanged) {
        setUrl(null);
        showDisplayFile(sent, false);
      }
      startDevelopment(sent, () => developGenericPreview(path, edits, sent));
    } else {
      // Without Nikon settings no transform is sent, whatever the argument holds.
      const sent = nikon ? (given ?? null) : null;
      if (!nikon || !isNikonRaw(path) || !differsFromAsShot(nikon)) {
        if (pathChanged) setUrl(null);
        showDisplayFile(sent, true);
      } else {
        reportBusy(true);
        if (pathChanged) {
          setUrl(null);
          showDisplayFile(sent, false);
        }
        startDevelopment(sent, () => developNikonPreview(path, nikon, sent, fullResolution));
      }
    }

    return () => {
      current = false;
      if (timer !== null) clearTimeout(timer);
    };
  }, [path, convert, nikonKey, fullResolution, genericKey, revision]);

  // Turning the setting on while a developed RAW preview is shown asks for its thumbnail then.
  useEffect(() => {
    const target = editedTarget.current;
    if (editedEnabled && target) requestEditedThumbnail(target.path, target.develop, target.source);
  }, [editedEnabled]);

  if (shown.path === path) return shown.url;
  return initialUrl(path);
}
