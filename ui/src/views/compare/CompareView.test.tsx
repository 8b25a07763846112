import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fileUrl } from "../../api/commands";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { CompareView } from "./CompareView";
import { flush } from "../../test/support";

const crop = { x: 0.1, y: 0.1, width: 0.5, height: 0.5 };
const cropped = { ...emptyMeta(), transform: { ...emptyMeta().transform, crop } };

beforeEach(() => {
  mockHost.reset("compare");
  mockHost.onInvoke((command, args) => (command === "decode_raw_for_display" ? `/cache/shown-${String(args.imagePath).split("/").pop()}.jpg` : null));
});

afterEach(() => cleanup());

describe("compare window", () => {
  it("shows a JPEG as stored and asks the back end for a RAW file with its transform", async () => {
    mainStore.setState({
      ...initialMainState(),
      paths: ["/p/a.jpg", "/p/b.CR2"],
      checkedPaths: new Set(["/p/a.jpg", "/p/b.CR2"]),
      metaByPath: new Map([["/p/a.jpg", cropped], ["/p/b.CR2", cropped]]),
    });
    render(<CompareView />);
    await flush();
    const sources = [...document.querySelectorAll(".p-compare__image")].map((img) => img.getAttribute("src"));
    expect(sources).toEqual([fileUrl("/p/a.jpg"), fileUrl("/cache/shown-b.CR2.jpg")]);
    const decode = mockHost.calls.find((c) => c.command === "decode_raw_for_display")!;
    expect(decode.args).toMatchObject({ imagePath: "/p/b.CR2", transform: { crop } });
    expect(document.querySelector(".p-compare__grid--2")).toBeTruthy();
    expect(screen.getByText("2 枚・フィット")).toBeTruthy();
    expect(screen.getByText("b.CR2")).toBeTruthy();
  });

  it("zooms all tiles together with the wheel and fits again", async () => {
    mainStore.setState({ ...initialMainState(), paths: ["/p/a.jpg"], currentIndex: 0 });
    render(<CompareView />);
    await flush();
    for (let i = 0; i < 3; i++) fireEvent.wheel(window, { deltaY: -100 });
    // Until the tile knows its picture's pixels, the zoom is not given as a share of them.
    expect(screen.getByText("1 枚")).toBeTruthy();
    expect((document.querySelector(".p-compare__image") as HTMLElement).style.transform).toBe("translate(0px, 0px) scale(1.728)");
    fireEvent.click(screen.getByRole("button", { name: "フィット" }));
    expect(screen.getByText("1 枚・フィット")).toBeTruthy();
  });

  it("counts no image without a current or checked one, and says when it shows four of more", async () => {
    mainStore.setState({ ...initialMainState() });
    render(<CompareView />);
    expect(screen.getByText("0 枚・フィット")).toBeTruthy();
    expect(document.querySelectorAll(".p-compare__tile")).toHaveLength(0);
    const six = ["/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg", "/p/5.jpg", "/p/6.jpg"];
    act(() => mainStore.setState({ paths: six, checkedPaths: new Set(six) }));
    await flush();
    expect(screen.getByText("6 枚中 先頭 4 枚を表示・フィット")).toBeTruthy();
    expect(document.querySelectorAll(".p-compare__tile")).toHaveLength(4);
  });
});
