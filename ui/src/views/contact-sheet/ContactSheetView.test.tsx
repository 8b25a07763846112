import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { mainStore } from "../../stores/mainStore";
import { ContactSheetView } from "./ContactSheetView";
import { flushTimers } from "../../test/support";

afterEach(() => cleanup());

it("mounts with a listing and unmounts again without an error", async () => {
  mockHost.reset();
  mockHost.onInvoke(() => null);
  mainStore.setState({ paths: ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], currentIndex: 0, currentDir: "/p" });
  const errors: unknown[] = [];
  const onError = (event: ErrorEvent) => errors.push(event.error);
  window.addEventListener("error", onError);
  const view = render(<ContactSheetView />);
  await flushTimers();
  // The grid tells the sheet its column count; that must never become an effect's clean-up.
  expect(() => view.unmount()).not.toThrow();
  window.removeEventListener("error", onError);
  expect(errors).toEqual([]);
});
