// An icon button with a pop-up menu fixed to the window below it. The menu closes on a press
// outside it and its button, Escape, a window resize, the window losing focus, or a second click.

import { useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { usePopoverDismiss } from "../../components/usePopoverDismiss";
import { usePopupKeys } from "../../components/useModalKeys";
import { popoverPlacement, type PopoverPlace } from "./topBarRules";

export interface MenuButtonProps {
  icon: ReactNode;
  label: string;
  className?: string;
  /** "dialog" for a pop-over of fields rather than items; "menu" when absent. */
  popup?: "menu" | "dialog";
  /** The menu's content; `close` shuts the menu (items call it before they act). */
  children: (close: () => void) => ReactNode;
}

export function MenuButton({ icon, label, className, popup = "menu", children }: MenuButtonProps) {
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<PopoverPlace | null>(null);
  const open = place !== null;
  const close = () => setPlace(null);
  usePopupKeys(open, close);
  usePopoverDismiss(open, { inside: [popover, button], onClose: close });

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
        aria-haspopup={popup}
        aria-expanded={open}
        onClick={toggle}
      >
        {icon}
      </button>
      {place &&
        createPortal(
          <div
            ref={popover}
            className="p-top-bar__popover"
            role={popup}
            aria-label={popup === "dialog" ? label : undefined}
            style={{ top: place.top, right: place.right }}
          >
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
