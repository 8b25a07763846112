import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_MODE_KEY } from "../../i18n/language";
import { mockHost } from "../../platform/mock";
import { RoutedView, routeFor, viewParam } from "../../router";
import { CACHE_CONFIG_KEY } from "../../shell/cacheConfig";
import { setUpdateLock } from "../../shell/updateLock";
import { mainStore, PANE_IDS } from "../../stores/mainStore";
import { PANE_LAYOUT_KEY, reloadPaneLayout } from "../../stores/paneLayout";
import { progressStore } from "../../stores/progressStore";
import { gridTemplate } from "./gridTemplate";
import { flushTimers } from "../../test/support";

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(LANGUAGE_MODE_KEY, "ja");
  reloadPaneLayout();
  mockHost.reset();
  mockHost.onInvoke(() => null);
  mainStore.setState({ collapsed: Object.fromEntries(PANE_IDS.map((id) => [id, false])) as never, paths: [], currentIndex: 0, checkedPaths: new Set() });
  progressStore.setState(progressStore.getInitialState());
});

afterEach(() => {
  cleanup();
  setUpdateLock(false);
  vi.restoreAllMocks();
});

describe("router", () => {
  it.each([
    ["", "main"],
    ["?view=settings", "settings"],
    ["?view=contact-sheet", "contact-sheet"],
    ["?view=compare", "compare"],
    ["?view=manual", "main"],
    ["?view=xyz", "main"],
  ])("%s shows the %s view", (search, route) => {
    expect(routeFor(viewParam(search))).toBe(route);
  });
});

describe("main window", () => {
  it("renders its panes in Japanese from the stored language and hands the language to the menu", async () => {
    render(<RoutedView route={routeFor(viewParam("?view=xyz"))} />);
    await flushTimers();
    expect(screen.getByText("画像なし", { selector: ".p-status-bar__position" })).toBeTruthy();
    expect(screen.getByText("お気に入り")).toBeTruthy();
    expect(document.documentElement.lang).toBe("ja");
    expect(mockHost.calls.filter((c) => c.command === "update_menu_language").map((c) => c.args)).toEqual([{ language: "ja" }]);
  });

  it("switches its texts, document language and menu on language-mode-changed", async () => {
    render(<RoutedView route="main" />);
    await flushTimers();
    await act(async () => mockHost.deliver("language-mode-changed", "en"));
    await flushTimers();
    expect(screen.getByText("Favorites")).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem(LANGUAGE_MODE_KEY)).toBe("en");
    await act(async () => mockHost.deliver("language-mode-changed", "EN"));
    expect(localStorage.getItem(LANGUAGE_MODE_KEY)).toBe("en");
    expect(mockHost.calls.filter((c) => c.command === "update_menu_language").map((c) => c.args.language)).toEqual(["ja", "en"]);
  });

  it("sends the stored cache limits at start, a bad field taking its default", async () => {
    localStorage.setItem(CACHE_CONFIG_KEY, JSON.stringify({ maxSizeMb: "lots", maxAgeDays: 7 }));
    render(<RoutedView route="main" />);
    await flushTimers();
    expect(mockHost.calls.find((c) => c.command === "set_cache_config")?.args).toEqual({ maxSizeMb: 2048, maxAgeDays: 7 });
  });

  it("sends no cache limits when none are stored", async () => {
    localStorage.setItem(CACHE_CONFIG_KEY, "[broken");
    render(<RoutedView route="main" />);
    await flushTimers();
    expect(mockHost.calls.some((c) => c.command === "set_cache_config")).toBe(false);
  });

  it("opens settings on open-settings and from its button, not while locked and not after teardown", async () => {
    const view = render(<RoutedView route="main" />);
    await flushTimers();
    await act(async () => mockHost.deliver("open-settings"));
    await flushTimers();
    expect(mockHost.window("settings")?.title).toBe("設定 — Quorvel");
    fireEvent.click(screen.getByRole("tab", { name: "設定" }));
    fireEvent.click(screen.getByText("設定画面を開く"));
    await flushTimers();
    expect(mockHost.windowOps).toEqual(["settings:create", "settings:show", "settings:setFocus"]);

    await act(async () => (await import("../../platform/mock")).getWindow("settings").then((w) => w?.close()));
    setUpdateLock(true);
    await act(async () => mockHost.deliver("open-settings"));
    await flushTimers();
    expect(mockHost.window("settings")).toBeUndefined();
    setUpdateLock(false);
    view.unmount();
    expect(mockHost.listenerCount("open-settings")).toBe(0);
    expect(mockHost.listenerCount("open-manual")).toBe(0);
  });

  it("collapses and expands panes, keeping the stored widths", async () => {
    localStorage.setItem(PANE_LAYOUT_KEY, JSON.stringify({ leftPaneSize: 260 }));
    reloadPaneLayout();
    const { container } = render(<RoutedView route="main" />);
    await flushTimers();
    const grid = container.querySelector<HTMLElement>(".l-app")!;
    expect(grid.style.gridTemplateColumns).toBe("260px 1fr 300px");
    expect(container.querySelector(".l-app__splitter--left")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("collapse left"));
    expect(grid.style.gridTemplateColumns).toBe("32px 1fr 300px");
    expect(container.querySelector(".l-app__splitter--left")).toBeNull();
    fireEvent.click(screen.getByLabelText("expand フォルダ"));
    expect(grid.style.gridTemplateColumns).toBe("260px 1fr 300px");
  });

  it("repairs the stored right order on first display", async () => {
    localStorage.setItem(PANE_LAYOUT_KEY, JSON.stringify({ rightOrder: ["metadata", "ghost"] }));
    reloadPaneLayout();
    render(<RoutedView route="main" />);
    await flushTimers();
    expect(JSON.parse(localStorage.getItem(PANE_LAYOUT_KEY)!).rightOrder).toEqual([
      "metadata", "histogram", "develop", "transform", "exif",
    ]);
    expect(screen.getAllByRole("button", { expanded: true }).map((b) => b.textContent)).toContain("⠿メタデータ▾");
  });

  it("toggles a panel on a click but not after a drag, and reorders by the drop position", async () => {
    render(<RoutedView route="main" />);
    await flushTimers();
    const header = () => screen.getByText("メタデータ").closest<HTMLElement>(".p-pane-header")!;
    fireEvent.mouseDown(header(), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 10, clientY: 14 });
    fireEvent.mouseUp(window);
    fireEvent.click(header());
    expect(mainStore.getState().collapsed.metadata).toBe(true);
    fireEvent.click(header());

    const histogram = screen.getByText("ヒストグラム").closest<HTMLElement>(".p-pane-item")!;
    histogram.getBoundingClientRect = () => ({ top: 0, height: 100, bottom: 100, left: 0, right: 100, width: 100, x: 0, y: 0, toJSON: () => ({}) });
    document.elementFromPoint = () => histogram;
    fireEvent.mouseDown(header(), { button: 0, clientX: 10, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 10, clientY: 20 });
    expect(histogram.classList.contains("is-drop-target-before")).toBe(true);
    fireEvent.mouseUp(window);
    fireEvent.click(header());
    expect(mainStore.getState().collapsed.metadata).toBe(false);
    expect(JSON.parse(localStorage.getItem(PANE_LAYOUT_KEY)!).rightOrder).toEqual([
      "metadata", "histogram", "develop", "transform", "exif",
    ]);
  });
});

describe("grid template", () => {
  it("uses 32 px for collapsed panes and the stored sizes otherwise", () => {
    const collapsed = Object.fromEntries(PANE_IDS.map((id) => [id, false])) as Record<(typeof PANE_IDS)[number], boolean>;
    const sizes = { leftPaneSize: 240, rightPaneSize: 300, bottomPaneSize: 184 };
    expect(gridTemplate(collapsed, sizes)).toEqual({ columns: "240px 1fr 300px", rows: "minmax(84px, auto) 1fr 184px 24px" });
    expect(gridTemplate({ ...collapsed, right: true, bottom: true }, sizes)).toEqual({
      columns: "240px 1fr 32px",
      rows: "minmax(84px, auto) 1fr 32px 24px",
    });
  });
});
