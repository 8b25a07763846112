import { describe, expect, it } from "vitest";
import {
  clampLongEdge,
  clampPercent,
  defaultExportSettings,
  expectedTarget,
  folderOf,
  formatReason,
  metadataArgument,
  profileBoxReason,
  resizeArgument,
  showsTiff16Hint,
  typedQuality,
  type SupportState,
} from "./exportSettings";

describe("export settings", () => {
  it("clamps typed numbers and falls back for non-numbers", () => {
    expect([typedQuality("0"), typedQuality("150"), typedQuality("abc"), typedQuality("37")]).toEqual([100, 100, 100, 37]);
    expect([clampLongEdge("x"), clampLongEdge("5"), clampLongEdge("99999"), clampLongEdge("800")]).toEqual([1920, 16, 20000, 800]);
    expect([clampPercent(""), clampPercent("0"), clampPercent("250")]).toEqual([50, 1, 100]);
  });

  it("names the target as the back end does", () => {
    expect(folderOf("C:\\photos\\IMG_0001.jpg")).toBe("C:/photos");
    expect(folderOf("IMG.jpg")).toBe("/");
    expect(expectedTarget("/out", "/p/IMG_0001.jpg", "tiff8")).toBe("/out/IMG_0001.tif");
    expect(expectedTarget("/out", "/p/.hidden", "jpeg")).toBe("/out/.hidden.jpg");
  });

  it("disables a format any image refuses, with its reason or a count", () => {
    const state: SupportState = {
      kind: "ready",
      support: [
        { imagePath: "/a.jpg", unavailable: { jpeg: "CMYK" } },
        { imagePath: "/b.jpg", unavailable: { jpeg: "CMYK" } },
        { imagePath: "/c.jpg", unavailable: {} },
      ],
    };
    expect(formatReason(state, "jpeg", false)).toBe("CMYK");
    expect(formatReason(state, "jpeg", true)).toBe("選択中の2件がこの形式に未対応です。");
    expect(formatReason(state, "webp", true)).toBeNull();
    expect(formatReason({ kind: "checking" }, "webp", false)).toBe("対応状況を確認中…");
    expect(formatReason({ kind: "failed", message: "x" }, "webp", false)).toBe("書き出し形式の対応状況を確認できません: x");
  });

  it("offers the colour-profile box for JPEG always and for TIFF of RAW files only", () => {
    expect(profileBoxReason("jpeg", ["/a.png"])).toBeNull();
    expect(profileBoxReason("tiff16", ["/a.jpg", "/b.CR2"])).toBeNull();
    expect(profileBoxReason("webp", ["/b.nef"])).toBe("WebPではカラープロファイルを出力しないため、この設定は使えません。");
    expect(profileBoxReason("tiff8", ["/a.jpg"])).toBe("RAW以外のTIFFではカラープロファイルを出力しないため、この設定は使えません。");
    const ticked = { ...defaultExportSettings(), removeProfile: true, format: "tiff8" as const };
    expect(metadataArgument(ticked, ["/a.jpg"]).colorProfile).toBeNull();
    expect(metadataArgument(ticked, ["/a.dng"]).colorProfile).toBe("remove");
    expect(showsTiff16Hint("tiff16", ["/a.JPEG"])).toBe(true);
    expect(showsTiff16Hint("tiff8", ["/a.jpg"])).toBe(false);
  });

  it("sends no resize for the original size", () => {
    expect(resizeArgument(defaultExportSettings())).toBeNull();
    expect(resizeArgument({ ...defaultExportSettings(), sizeMode: "percent" })).toEqual({ mode: "percent", value: 50, noUpscale: true });
  });
});
