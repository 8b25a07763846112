// What the main window shows of the records, and where external addresses may open: after a
// restored backup every image shows its restored marks; a record that cannot be saved is named
// in the status bar until a later save of it succeeds; with the focus-warning filter on, the
// viewer steps through the warned images only; a link clicked in a window without the opener
// grant never reaches the system browser. Screenshots of each state go to the output folder.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";

import { writeCheckerPng, writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, sleep, withScreenshot } from "../lib/harness.mjs";

const ARROW_RIGHT = "\uE014";
const ARROW_LEFT = "\uE012";
const SITE = "https://orbisk.local.dev";

const home = makeHome("marks");
let program;
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

const dataDir = (folder) => path.join(folder, "quorvel");
const record = (rating, label, selectionStatus) => JSON.stringify({ rating, label, selectionStatus, version: 2 });

// A folder of eight images whose records say rating 1, picked, with a backup that says 3 stars,
// red, rejected for each of them.
const restored = path.join(home, "restored");
const backup = path.join(restored, "quorvel.backup_20240102_030405");
for (let i = 0; i < 8; i++) {
  const name = `r${i}.png`;
  writePng(path.join(restored, name), 160, 100, [30 * i, 90, 160, 255]);
  fs.mkdirSync(dataDir(restored), { recursive: true });
  fs.writeFileSync(path.join(dataDir(restored), `${name}.json`), record(1, null, "picked"));
  fs.mkdirSync(backup, { recursive: true });
  fs.writeFileSync(path.join(backup, `${name}.json`), record(3, "red", "rejected"));
}

// A folder whose second image has a damaged record file.
const damaged = path.join(home, "damaged");
for (let i = 0; i < 3; i++) writePng(path.join(damaged, `d${i}.png`), 160, 100, [200, 40 * i, 90, 255]);
const damagedImage = path.join(damaged, "d1.png");
const damagedRecord = path.join(dataDir(damaged), "d1.png.json");
fs.mkdirSync(dataDir(damaged), { recursive: true });
fs.writeFileSync(damagedRecord, '{"rating": 2, "label": ');

// Flat pictures get a focus warning, checkerboards none: warned are f0, f2, f3 and f5.
const focus = path.join(home, "focus");
const WARNED = ["f0.png", "f2.png", "f3.png", "f5.png"];
for (let i = 0; i < 6; i++) {
  const file = path.join(focus, `f${i}.png`);
  if (WARNED.includes(`f${i}.png`)) writePng(file, 320, 200, [120, 120, 120, 255]);
  else writeCheckerPng(file, 320, 200);
}

// The system browser of this test: records each address it is asked to open.
const opened = path.join(home, "opened.txt");
const browser = path.join(home, "record-url.sh");
fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
fs.mkdirSync(path.join(home, "data", "applications"), { recursive: true });
fs.writeFileSync(
  path.join(home, "data", "applications", "e2e-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
);
fs.mkdirSync(path.join(home, "config"), { recursive: true });
fs.writeFileSync(
  path.join(home, "config", "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
);
const openedAddresses = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

/** Opens `folder` in the main window and waits until every listed image has its record. */
async function openFolder(folder, count) {
  await program.switchTo("main");
  await program.drop([folder]);
  await program.until(
    () =>
      program.page(async (_b, dir, n) => {
        const s = window.__quorvelStores.main.getState();
        return s.currentDir === dir && s.paths.length === n && s.paths.every((p) => s.metaByPath.has(p));
      }, folder, count),
    `the folder ${folder} with its records`,
  );
}

/** Clicks the first enabled element that matches `selector` and whose text or accessible name is one of `names`. */
const click = (selector, names) =>
  program.until(
    () =>
      program.page(
        async (_b, css, wanted) => {
          const element = [...document.querySelectorAll(css)].find(
            (e) =>
              !e.disabled &&
              wanted.some((n) => e.getAttribute("aria-label") === n || e.textContent.trim() === n || e.title === n),
          );
          if (!element) return false;
          element.click();
          return true;
        },
        selector,
        names,
      ),
    `${selector} ${JSON.stringify(names)}`,
  );

/** The marks the filmstrip's cells show, by file name. */
const filmstripMarks = () =>
  program.page(async () =>
    [...document.querySelectorAll(".p-filmstrip .p-thumb-cell")].map((cell) => ({
      name: cell.dataset.path.split("/").pop(),
      current: cell.classList.contains("is-current"),
      stars: cell.querySelectorAll(".p-thumb-cell__stars .is-active").length,
      label: !!cell.querySelector(".p-thumb-cell__label"),
      rejected: !!cell.querySelector(".p-thumb-cell__badge--rejected"),
      picked: !!cell.querySelector(".p-thumb-cell__badge--picked"),
    })),
  );

const statusBar = () =>
  program.page(async () => ({
    position: document.querySelector(".p-status-bar__position")?.textContent ?? null,
    notice: document.querySelector(".p-status-bar__notice")?.textContent ?? null,
    noticeRole: document.querySelector(".p-status-bar__notice")?.getAttribute("role") ?? null,
  }));

/** A screenshot once the page has drawn what it holds (on a loaded machine the picture lags behind). */
async function shoot(name) {
  await program.page(async () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await sleep(500);
  await program.screenshot(name);
}

const currentName = () =>
  program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    return s.paths[s.currentIndex]?.split("/").pop() ?? null;
  });

for (const language of ["ja", "en"]) {
  const t = (ja, en) => (language === "ja" ? ja : en);

  describe(`records on screen (${language})`, () => {
    after(async () => {
      await program?.stop();
      program = null;
    });

    test(`after a restore every image shows the restored marks (${language})`, async () => {
      // Each language restores into the same folder again: the first run's records go back.
      for (const name of fs.readdirSync(dataDir(restored)))
        fs.writeFileSync(path.join(dataDir(restored), name), record(1, null, "picked"));
      program = await Program.start(home, { env: { LANGUAGE: language } });
      await openFolder(restored, 8);
      await program.until(async () => (await filmstripMarks()).filter((m) => m.picked).length === 8, "eight picked cells");

      await click("button", [t("その他の操作", "More actions")]);
      await click('[role="menu"] button, [role="menu"] [role="menuitem"]', [t("バックアップ / 復元…", "Backup / Restore…")]);
      await program.until(
        () => program.page(async () => !!document.querySelector(".c-modal .p-backup-list")),
        "the backup list",
      );
      const rows = () => program.page(async () => document.querySelectorAll(".c-modal .p-backup-list__row").length);
      const before = await rows();
      await program.page(async () => {
        const row = [...document.querySelectorAll(".c-modal .p-backup-list__row")].find((r) =>
          r.textContent.includes("2024-01-02 03:04:05"),
        );
        [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === "復元").click();
      });
      await click(".c-modal button.c-button--primary", ["復元する"]);
      // The list now also holds the safety backup.
      await program.until(async () => (await rows()) === before + 1, "the safety backup in the list");
      await click(".c-modal button", ["閉じる"]);

      const marks = await program.until(async () => {
        const cells = await filmstripMarks();
        return cells.length === 8 && cells.every((m) => m.stars === 3 && m.label && m.rejected && !m.picked) && cells;
      }, "every cell with the restored marks");
      assert.equal(marks.length, 8);
      await shoot(`restored-marks-${language}`);

      // The menu counts every rejected image, and the rejected filter shows them all.
      await click("button", [t("その他の操作", "More actions")]);
      const trashNote = await program.page(async (_b, label) => {
        const item = [...document.querySelectorAll('[role="menu"] span')].find((e) => e.textContent === label);
        return item?.closest("button")?.querySelector(".p-top-bar__menu-note")?.textContent ?? null;
      }, t("除外をゴミ箱へ…", "Move rejected to Trash…"));
      assert.equal(trashNote, t("8枚", "8"));
      await program.driver.actions().sendKeys("\uE00C").perform(); // Escape closes the menu
      await click(".p-filter-bar button", [t("除外", "Rejected")]);
      await program.until(async () => (await filmstripMarks()).length === 8, "eight rejected images in the filtered filmstrip");
      await click(".p-filter-bar button", [t("解除", "Clear")]);
    });

    test(`a record that cannot be saved is named in the status bar until it is saved (${language})`, async () => {
      fs.writeFileSync(damagedRecord, '{"rating": 2, "label": ');
      await openFolder(damaged, 3);
      await program.driver.findElement({ css: `.p-filmstrip .p-thumb-cell[data-path="${damagedImage}"]` }).click();
      await program.until(async () => (await currentName()) === "d1.png", "the damaged image to be current");
      assert.equal((await statusBar()).notice, null);
      await program.driver.actions().sendKeys("3").perform();
      const failed = await program.until(async () => {
        const bar = await statusBar();
        return bar.notice !== null && bar;
      }, "the failure notice");
      assert.equal(failed.noticeRole, "alert");
      assert.match(failed.notice, new RegExp(t("^d1\\.png の編集内容を保存できませんでした: .+", "^Could not save the edits of d1\\.png: .+")));
      // The screen keeps the new rating; the file on disk still holds the damage.
      assert.equal((await filmstripMarks()).find((m) => m.current)?.stars, 3);
      assert.equal(fs.readFileSync(damagedRecord, "utf8"), '{"rating": 2, "label": ');
      await shoot(`save-failed-notice-${language}`);

      // Once the file is readable again, the next change is saved and the notice goes.
      fs.writeFileSync(damagedRecord, record(2, null, "none"));
      await program.driver.actions().sendKeys("4").perform();
      await program.until(async () => (await statusBar()).notice === null, "the notice to go");
      const saved = await program.until(async () => {
        const text = fs.readFileSync(damagedRecord, "utf8");
        return text.includes('"rating": 4') && JSON.parse(text);
      }, "the record with rating 4");
      assert.equal(saved.rating, 4);
    });
  });
}

describe("focus-warning filter", () => {
  after(async () => {
    await program?.stop();
    program = null;
  });

  test("with the filter on, the viewer steps through the warned images only", async () => {
    program = await Program.start(home, { env: { LANGUAGE: "en" } });
    await openFolder(focus, 6);
    await click(".p-top-bar button", ["Evaluate Focus"]);
    const warned = await program.until(
      () =>
        program.page(async () => {
          const s = window.__quorvelStores.main.getState();
          if (s.focusWarningByPath.size < 6) return null;
          return s.paths.filter((p) => s.focusWarningByPath.get(p) === true).map((p) => p.split("/").pop());
        }),
      "a focus answer for every image",
      30000,
    );
    assert.deepEqual(warned, WARNED);
    // Start from a sharp picture, hidden once the filter is on.
    await program.driver.findElement({ css: `.p-filmstrip .p-thumb-cell[data-path="${path.join(focus, "f1.png")}"]` }).click();
    await program.until(async () => (await currentName()) === "f1.png", "f1.png to be current");
    await click(".p-filter-bar button", ["Focus warning"]);
    await program.until(async () => (await filmstripMarks()).length === 4, "four warned images in the filmstrip");

    // From a hidden image the next one is the second warned image (position 0, plus one).
    // A key press is handled before the driver's action returns, so each step can be read at once.
    const walk = [];
    for (const key of [ARROW_RIGHT, ARROW_RIGHT, ARROW_RIGHT, ARROW_LEFT, ARROW_LEFT, ARROW_LEFT, ARROW_LEFT]) {
      await program.driver.actions().sendKeys(key).perform();
      walk.push(await currentName());
    }
    // The position in the status bar counts the whole listing, as without the filter.
    const bar = await statusBar();
    await shoot("focus-filter-en");
    assert.deepEqual(walk, ["f2.png", "f3.png", "f5.png", "f3.png", "f2.png", "f0.png", "f0.png"]);
    assert.equal(bar.position, "1 / 6 枚");
  });
});

describe("external addresses", () => {
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  /** Puts a link into the current window's page and clicks it the way a person does. */
  const clickLink = async (href) => {
    await program.page(async (_b, address) => {
      document.getElementById("e2e-link")?.remove();
      const link = document.createElement("a");
      link.id = "e2e-link";
      link.href = address;
      link.target = "_blank";
      link.textContent = "open the page";
      link.style.cssText = "position:fixed;left:20px;top:20px;z-index:99999;padding:8px;background:#fff;color:#000";
      document.body.appendChild(link);
    }, href);
    await program.driver.findElement({ css: "#e2e-link" }).click();
  };

  test("a link clicked in a window without the opener grant never opens the browser", async () => {
    program = await Program.start(home, { env: { LANGUAGE: "en" } });
    await program.switchTo("main");
    await program.page(async (b) => b.emitTo("main", "open-settings", null));
    await program.switchTo("settings");
    await clickLink(`${SITE}/releases/v9.9.9`);
    await shoot("settings-link-refused-en");

    // In the main window the site's own pages open, and nothing else does.
    await program.switchTo("main");
    await clickLink("https://example.invalid/elsewhere");
    await clickLink(`${SITE}/download`);
    await program.until(async () => openedAddresses().length > 0, "the browser to be asked");
    assert.deepEqual(openedAddresses(), [`${SITE}/download`]);
  });
});
