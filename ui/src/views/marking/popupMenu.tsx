// The pop-up menu of the thumbnails and the folder entries, drawn in the page at the pointer.
// One menu is open at a time; a click outside, Escape or choosing an item closes it.

import { useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { usePopoverDismiss } from "../../components/usePopoverDismiss";
import { usePopupKeys } from "../../components/useModalKeys";
import "./marking.css";

export type MenuItem =
  | { kind: "item"; text: string; enabled?: boolean; checked?: boolean; action?: () => void }
  | { kind: "separator" }
  | { kind: "submenu"; text: string; items: MenuItem[] };

interface OpenMenu {
  id: number;
  items: MenuItem[];
  x: number;
  y: number;
}

const menuStore = createStore<{ menu: OpenMenu | null }>()(() => ({ menu: null }));
let nextId = 1;

export interface MenuHandle {
  close(): void;
}

export function showPopupMenu(items: MenuItem[], x: number, y: number): MenuHandle {
  const id = nextId++;
  menuStore.setState({ menu: { id, items, x, y } });
  return {
    close: () => {
      if (menuStore.getState().menu?.id === id) menuStore.setState({ menu: null });
    },
  };
}

export function closePopupMenu(): void {
  menuStore.setState({ menu: null });
}

function MenuList({ items }: { items: MenuItem[] }) {
  return (
    <ul className="c-popup-menu__list" role="menu">
      {items.map((item, i) => {
        if (item.kind === "separator") return <li key={i} className="c-popup-menu__separator" role="separator" />;
        if (item.kind === "submenu")
          return (
            <li key={i} className="c-popup-menu__submenu" role="menuitem" aria-haspopup="menu">
              <span className="c-popup-menu__text">{item.text}</span>
              <span className="c-popup-menu__arrow">▸</span>
              <MenuList items={item.items} />
            </li>
          );
        const enabled = item.enabled !== false;
        return (
          <li
            key={i}
            className={`c-popup-menu__item${enabled ? "" : " is-disabled"}`}
            role={item.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={item.checked}
            aria-disabled={!enabled}
            onClick={(event) => {
              event.stopPropagation();
              if (!enabled) return;
              closePopupMenu();
              item.action?.();
            }}
          >
            <span className="c-popup-menu__check">{item.checked ? "✓" : ""}</span>
            <span className="c-popup-menu__text">{item.text}</span>
          </li>
        );
      })}
    </ul>
  );
}

/** Draws the open menu; mounted once per window. */
export function PopupMenuHost() {
  const menu = useStore(menuStore, (s) => s.menu);
  const ref = useRef<HTMLDivElement>(null);
  const [shift, setShift] = useState({ x: 0, y: 0 });
  // A menu opened near the window's edge moves back inside it.
  useLayoutEffect(() => {
    if (!menu || !ref.current) return;
    const box = ref.current.getBoundingClientRect();
    setShift({
      x: Math.min(0, window.innerWidth - (menu.x + box.width)),
      y: Math.min(0, window.innerHeight - (menu.y + box.height)),
    });
  }, [menu]);
  usePopupKeys(menu !== null, closePopupMenu);
  // Drawn in place of a native menu, which a resize of the window leaves open.
  usePopoverDismiss(menu !== null, { inside: [ref], onClose: closePopupMenu, onResize: null });
  if (!menu) return null;
  return (
    <div ref={ref} className="c-popup-menu" style={{ position: "fixed", left: Math.max(0, menu.x + shift.x), top: Math.max(0, menu.y + shift.y), zIndex: 1000 }}>
      <MenuList items={menu.items} />
    </div>
  );
}
