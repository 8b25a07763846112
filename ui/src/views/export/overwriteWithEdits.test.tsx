import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fileUrl, type Thumbnail } from "../../api/commands";
import { mockHost } from "../../platform/mock";
import { fileRevisionStore } from "../../stores/fileRevisions";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { defaultDevelop, defaultTransform, emptyMeta, type ImageMeta } from "../../stores/meta";
import { ThumbnailQueue } from "../browser/thumbnailQueue";
import { useThumbnail } from "../browser/useThumbnail";
import { useDisplayImage } from "../viewer/useDisplayImage";
import { overwriteWithEdits } from "./overwriteWithEdits";
import { flush } from "../../test/support";

const PATH = "/p/a.jpg";
const edited: ImageMeta = {
  ...emptyMeta(),
  rating: 3,
  label: "red",
  selectionStatus: "picked",
  develop: { ...defaultDevelop(), exposure: 0.5 },
  transform: { ...defaultTransform(), orientationRotation: 90, crop: { x: 0.25, y: 0.25, width: 0.5, height: 0.5 } },
};

let order: string[] = [];
let overwriteAnswer: unknown = null;

beforeEach(() => {
  order = [];
  overwriteAnswer = null;
  mockHost.reset();
  mockHost.onInvoke((command) => {
    order.push(command);
    if (command === "overwrite_image" && overwriteAnswer !== null) throw overwriteAnswer;
    return null;
  });
  fileRevisionStore.setState({ revisionByPath: new Map() });
  mainStore.setState({ ...initialMainState(), currentDir: "/p", paths: [PATH], metaByPath: new Map([[PATH, edited]]) });
  // An edit made before the overwrite: undoing it must not bring the crop back.
  mainStore.getState().setRating(PATH, 4);
});

afterEach(cleanup);

describe("overwriting an image with its edits", () => {
  it("saves what is waiting first, sends the record, then forgets the baked edits everywhere but keeps the marks", async () => {
    const flushPendingSaves = async () => void order.push("flush");
    const announced: string[] = [];
    await overwriteWithEdits(PATH, { role: "main", flushPendingSaves, announce: (path, from) => announced.push(`${from} ${path}`) });

    expect(order).toEqual(["flush", "overwrite_image"]);
    expect(announced).toEqual([`main ${PATH}`]);
    const sent = mockHost.calls.find((c) => c.command === "overwrite_image")!.args;
    expect(sent).toMatchObject({ imagePath: PATH, sidecar: { rating: 4, transform: { orientationRotation: 90 } } });
    const meta = mainStore.getState().metaByPath.get(PATH)!;
    expect(meta).toEqual({ ...edited, rating: 4, develop: defaultDevelop(), transform: defaultTransform() });

    mainStore.getState().undo();
    const undone = mainStore.getState().metaByPath.get(PATH)!;
    expect(undone.rating).toBe(3);
    expect(undone.transform).toEqual(defaultTransform());
    expect(undone.develop).toEqual(defaultDevelop());
    mainStore.getState().redo();
    expect(mainStore.getState().metaByPath.get(PATH)!.transform).toEqual(defaultTransform());
  });

  it("changes nothing when the overwrite fails", async () => {
    overwriteAnswer = "No space left on device (os error 28)";
    const announced: string[] = [];
    await expect(
      overwriteWithEdits(PATH, { role: "main", flushPendingSaves: async () => {}, announce: (path) => announced.push(path) }),
    ).rejects.toBe(overwriteAnswer);
    expect(announced).toEqual([]);
    expect(mainStore.getState().metaByPath.get(PATH)!.transform).toEqual(edited.transform);
    expect(fileRevisionStore.getState().revisionByPath.size).toBe(0);
  });

  it("makes the viewer load the new file and the thumbnail ask for it again", async () => {
    const asked: string[] = [];
    const queue = new ThumbnailQueue(async (path: string): Promise<Thumbnail> => {
      asked.push(path);
      return { path: `/cache/thumb-${asked.length}.jpg`, width: 64, height: 48 };
    });
    const shown: { url: string | null; thumbnail: string | null } = { url: null, thumbnail: null };
    function Views() {
      shown.url = useDisplayImage(PATH, null, () => {}, null, () => {});
      shown.thumbnail = useThumbnail(PATH, queue).thumbnail?.url ?? null;
      return null;
    }
    render(<Views />);
    await flush();
    expect(shown.url).toBe(fileUrl(PATH));
    expect(shown.thumbnail).toContain("thumb-1");

    await act(() => overwriteWithEdits(PATH, { role: "main", flushPendingSaves: async () => {}, announce: () => {} }));
    await flush();
    expect(shown.url).not.toBe(fileUrl(PATH));
    expect(shown.url!.startsWith(fileUrl(PATH))).toBe(true);
    expect(asked).toEqual([PATH, PATH]);
    expect(shown.thumbnail).toContain("thumb-2");
  });
});
