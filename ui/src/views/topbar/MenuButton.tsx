// An icon button with a pop-up menu fixed to the window below it. The menu closes on a press
// outside it and its button, Escape, a window resize, the window losing focus, or a second click.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { popoverPlacement, type PopoverPlace } from "./topBarRules";

export interface MenuButtonProps {
  icon: ReactNode;
  label: string;
  className?: string;
  /** The menu's content; `close` shuts the menu (items call it before they act). */
  children: (close: () => void) => ReactNode;
}

export function MenuButton({ icon, label, className, children }: MenuButtonProps) {
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<PopoverPlace | null>(null);
  const open = place !== null;
  const close = () => setPlace(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (popover.current?.contains(target) || button.current?.contains(target))) return;
      close();
    };
    // Escape closes the menu and goes no further: the window's own Escape would clear the checked images.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      close();
    };
    document.addEventListener("mousedown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [open]);

  const toggle = () => {
    if (open || !button.current) {
      close();
      return;
    }
    setPlace(popoverPlacement(button.current.getBoundingClientRect(), window.innerWidth));
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`p-top-bar__icon-button${open ? " is-pressed" : ""}${className ? ` ${className}` : ""}`}
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        {icon}
      </button>
      {place &&
        createPortal(
          <div ref={popover} className="p-top-bar__popover" role="menu" style={{ top: place.top, right: place.right }}>
            {children(close)}
          </div>,
          document.body,
        )}
    </>
  );
}

export interface MenuItemProps {
  /** The `close` handed to the menu's content. */
  close: () => void;
  danger?: boolean;
  title?: string;
  disabled: boolean;
  onChoose: () => void;
  children: ReactNode;
}

/** One item of a MenuButton's menu: it closes the menu, then acts. */
export function MenuItem({ close, danger = false, title, disabled, onChoose, children }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={danger ? "p-top-bar__menu-item p-top-bar__menu-item--danger" : "p-top-bar__menu-item"}
      title={title}
      disabled={disabled}
      onClick={() => {
        close();
        onChoose();
      }}
    >
      {children}
    </button>
  );
}
