import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MenuButton } from "../views/topbar/MenuButton";
import { ModalDialog, type ModalDialogProps } from "./ModalDialog";

afterEach(cleanup);

function open(props: Partial<ModalDialogProps> = {}) {
  const onClose = vi.fn();
  const view = render(
    <ModalDialog title="T" closeLabel="close" locked={false} onClose={onClose} footer={<button type="button">OK</button>} {...props}>
      <button type="button">first</button>
      <input aria-label="field" />
      <button type="button" disabled>
        off
      </button>
    </ModalDialog>,
  );
  return { onClose: props.onClose ?? onClose, ...view };
}

describe("modal dialog frame", () => {
  it("takes focus, wraps Tab between its first and last enabled control, and gives focus back", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { unmount } = open();
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(dialog);
    const close = screen.getByLabelText("close");
    const ok = screen.getByText("OK");
    fireEvent.keyDown(dialog, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(ok);
    fireEvent.keyDown(ok, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("keeps its key presses from the window's shortcuts", () => {
    const shortcut = vi.fn();
    window.addEventListener("keydown", shortcut);
    open();
    fireEvent.keyDown(screen.getByText("first"), { key: "3" });
    fireEvent.keyDown(screen.getByText("first"), { key: "Escape" });
    fireEvent.keyDown(document.body, { key: "Escape" });
    window.removeEventListener("keydown", shortcut);
    expect(shortcut).not.toHaveBeenCalled();
  });

  it("keeps keys aimed behind it from the window, and gives the keyboard to the dialog opened last", () => {
    const shortcut = vi.fn();
    window.addEventListener("keydown", shortcut);
    const outer = vi.fn();
    const inner = vi.fn();
    const { rerender } = render(
      <ModalDialog title="outer" closeLabel="close outer" locked={false} onClose={outer}>
        body
      </ModalDialog>,
    );
    // The focus left the dialog (a press on the overlay): the key still goes nowhere behind it.
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: "3", code: "Digit3" });
    rerender(
      <ModalDialog title="outer" closeLabel="close outer" locked={false} onClose={outer}>
        <ModalDialog title="inner" closeLabel="close inner" locked={false} onClose={inner}>
          body
        </ModalDialog>
      </ModalDialog>,
    );
    fireEvent.keyDown(document.body, { key: "Escape" });
    window.removeEventListener("keydown", shortcut);
    expect(shortcut).not.toHaveBeenCalled();
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  it("closes on Escape, ✕ and a press and release on the overlay, never while locked", () => {
    const { onClose, rerender } = open();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByLabelText("close"));
    const overlay = screen.getByRole("dialog").parentElement!;
    fireEvent.mouseDown(overlay);
    fireEvent.mouseUp(overlay);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.mouseUp(overlay);
    expect(onClose).toHaveBeenCalledTimes(3);

    rerender(
      <ModalDialog title="T" closeLabel="close" locked onClose={onClose}>
        body
      </ModalDialog>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(overlay);
    fireEvent.mouseUp(overlay);
    expect((screen.getByLabelText("close") as HTMLButtonElement).disabled).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("lets Escape do less than ✕ and hides ✕ while locked when asked", () => {
    const onClose = vi.fn();
    const onEscape = vi.fn();
    const { rerender } = render(
      <ModalDialog title="T" closeLabel="close" locked={false} onClose={onClose} onEscape={onEscape} hideCloseWhileLocked>
        body
      </ModalDialog>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <ModalDialog title="T" closeLabel="close" locked onClose={onClose} onEscape={onEscape} hideCloseWhileLocked>
        body
      </ModalDialog>,
    );
    expect(screen.queryByLabelText("close")).toBeNull();
  });

  it("leaves Escape to a menu opened over it, which closes first", () => {
    const onClose = vi.fn();
    render(
      <ModalDialog title="T" closeLabel="close" locked={false} onClose={onClose}>
        <MenuButton icon="⋯" label="more">
          {() => <button type="button">item</button>}
        </MenuButton>
      </ModalDialog>,
    );
    fireEvent.click(screen.getByLabelText("more"));
    expect(screen.getByText("item")).toBeTruthy();
    fireEvent.keyDown(screen.getByText("item"), { key: "Escape" });
    expect(screen.queryByText("item")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("more"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
