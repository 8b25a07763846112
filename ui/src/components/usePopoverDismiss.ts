// What closes a menu or pop-over besides Escape (usePopupKeys): a mouse press outside it and the
// elements that belong to it (its button: a second click there toggles it instead), a resize of
// the window and the window losing the focus.

import { useEffect, useRef, type RefObject } from "react";

export interface PopoverDismissOptions {
  /** The pop-over and what counts as inside it. */
  inside: RefObject<HTMLElement | null>[];
  onClose(): void;
  /** A resize of the window; closes when absent, null when the pop-over stays open through it. */
  onResize?: (() => void) | null;
  /** Closes when the window loses the focus; true when absent. */
  closeOnBlur?: boolean;
}

export function usePopoverDismiss(open: boolean, options: PopoverDismissOptions): void {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    if (!open) return;
    const close = () => latest.current.onClose();
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && latest.current.inside.some((ref) => ref.current?.contains(target))) return;
      close();
    };
    const onResize = () => {
      const { onResize: resize } = latest.current;
      if (resize === undefined) close();
      else resize?.();
    };
    const blur = latest.current.closeOnBlur ?? true;
    // In the capture phase, so that a handler of the pressed element cannot keep the menu open.
    document.addEventListener("mousedown", onPress, true);
    window.addEventListener("resize", onResize);
    if (blur) window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("resize", onResize);
      if (blur) window.removeEventListener("blur", close);
    };
  }, [open]);
}
