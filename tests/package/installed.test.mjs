// The Debian package as a user gets it. run.sh built it with CPack and extracted it into a
// scratch root; here its contents and control fields are checked, its desktop files, manual
// page and hardening are validated, lintian finds nothing to warn about, and the extracted
// program is started from the scratch root's /usr/bin/orbisk: the first screen appears, a
// folder's thumbnails paint, a rating is saved, the stand-in SDK beside the program develops a
// NEF file, an offered update is refused with its reason on the page (the copy is the
// package's, even run as root), and nothing is written under /usr.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { writePng } from "../e2e/lib/fixtures.mjs";
import { Program, makeHome, removeHome, runOnce, sleep, withScreenshot } from "../e2e/lib/harness.mjs";
import { startUpdateServer } from "../e2e/lib/update-server.mjs";
import { fieldsOf } from "./deb822.mjs";

const DEB = process.env.QUORVEL_DEB;
const ROOT = process.env.QUORVEL_ROOT;
const NEF_FIXTURE_TOOL = process.env.QUORVEL_NEF_FIXTURE_TOOL;
const definition = JSON.parse(fs.readFileSync(new URL("../../config/app.json", import.meta.url), "utf8"));
const APP_ID = definition.identifier;
const PROGRAM_DIR = "/usr/lib/quorvel";

const run = (command, args) => execFileSync(command, args, { encoding: "utf8", maxBuffer: 64 << 20 });

// The modules the program opens from modules/ beside itself, each with the entries it exports.
const MODULE_ENTRIES = {
  "libquorvel-model-engines.so": ["quorvel_prepare_model"],
  "libquorvel-exiv2.so": ["quorvel_exif_of_block", "quorvel_exif_of_file", "quorvel_merge_xmp_packets"],
  "libquorvel-libraw.so": [
    "libraw_develop",
    "libraw_free_developed_image",
    "libraw_library_version",
    "libraw_read_orientation",
    "libraw_read_sensor_data",
    "libraw_free_sensor_data",
  ],
};

// Every file of the package (directories aside) with its mode; a link with where it leads.
const EXPECTED_FILES = {
  "/usr/bin/orbisk": "-> ../lib/quorvel/orbisk",
  [`${PROGRAM_DIR}/orbisk`]: "rwxr-xr-x",
  ...Object.fromEntries(Object.keys(MODULE_ENTRIES).map((module) => [`${PROGRAM_DIR}/modules/${module}`, "rw-r--r--"])),
  [`${PROGRAM_DIR}/nikon-sdk/nefhost`]: "rwxr-xr-x",
  [`${PROGRAM_DIR}/nikon-sdk/libNkImgSDK.so`]: "rw-r--r--",
  [`${PROGRAM_DIR}/nikon-sdk/Profiles/NKsRGB.icm`]: "rw-r--r--",
  [`${PROGRAM_DIR}/scripts/export_mobilenetv3`]: "rwxr-xr-x",
  [`/usr/share/applications/${APP_ID}.desktop`]: "rw-r--r--",
  [`/usr/share/metainfo/${APP_ID}.metainfo.xml`]: "rw-r--r--",
  ...Object.fromEntries(
    [16, 24, 32, 48, 64, 256].map((size) => [`/usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`, "rw-r--r--"]),
  ),
  "/usr/share/doc/quorvel/copyright": "rw-r--r--",
  "/usr/share/doc/quorvel/changelog.gz": "rw-r--r--",
  "/usr/share/man/man1/orbisk.1.gz": "rw-r--r--",
};
const ELF_FILES = [
  `${PROGRAM_DIR}/orbisk`,
  ...Object.keys(MODULE_ENTRIES).map((module) => `${PROGRAM_DIR}/modules/${module}`),
  `${PROGRAM_DIR}/nikon-sdk/nefhost`,
  `${PROGRAM_DIR}/nikon-sdk/libNkImgSDK.so`,
];

// Opened on first need rather than linked by the program (dlopen): by name, so no link tells
// dpkg-shlibdeps, or through one of its modules (the metadata library, LibRaw).
const OPENED_LIBRARIES = [
  "libcurl.so.4",
  "libheif.so.1",
  "libavif.so.15",
  "libtiff.so.6",
  "libexiv2.so.27",
  "libpng16.so.16",
  "libdeflate.so.0",
  "libwebp.so.7",
  "libwebpdemux.so.2",
  "liblcms2.so.2",
  "libexpat.so.1",
  "libraw.so.20",
];

/** The sizes of stack frames of a page or more that the code allocates at once, unprobed. */
function unprobedFrames(file) {
  const lines = run("objdump", ["-d", "--no-show-raw-insn", file]).split("\n");
  const frames = [];
  lines.forEach((line, i) => {
    const sub = line.match(/\ssub\s+\$0x([0-9a-f]+),%rsp$/);
    if (!sub || sub[1].length > 8) return; // a negative immediate is a small addition
    const size = parseInt(sub[1], 16);
    if (size > 0x1000 || (size === 0x1000 && !/\sor[q]?\s+\$0x0,\(%rsp\)$/.test(lines[i + 1] ?? ""))) frames.push(size);
  });
  return frames;
}

/** Whether this system's C library start files let a program carry the control-flow protection note. */
function systemMarksControlFlow() {
  const scratch = fs.mkdtempSync(path.join(path.dirname(ROOT), "cf-"));
  try {
    fs.writeFileSync(path.join(scratch, "empty.c"), "int main(void) { return 0; }\n");
    run("cc", ["-fcf-protection", "-o", path.join(scratch, "empty"), path.join(scratch, "empty.c")]);
    return /x86 feature: IBT, SHSTK/.test(run("readelf", ["-n", path.join(scratch, "empty")]));
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

/** `dpkg-deb -c`: one entry per line, "mode owner size date time ./path[ -> target]". */
function contents() {
  return run("dpkg-deb", ["-c", DEB])
    .trim()
    .split("\n")
    .map((line) => {
      const [mode, owner, size, , , ...rest] = line.split(/\s+/);
      const [name, target] = rest.join(" ").split(" -> ");
      return { mode, owner, size: Number(size), path: name.replace(/^\./, "").replace(/\/$/, "") || "/", target };
    });
}

/** `dpkg-deb -f`: the control fields, continuation lines joined. */
const controlFields = () => fieldsOf(run("dpkg-deb", ["-f", DEB]));

const packageNames = (field) =>
  (field ?? "")
    .split(",")
    .flatMap((alternatives) => alternatives.split("|"))
    .map((entry) => entry.trim().split(/[\s(:]/)[0])
    .filter(Boolean);

/** The Debian packages that hold these library files (merged /usr: under /lib or /usr/lib; an
 *  alternative, such as the BLAS, through its link), by file. */
function ownersOf(files) {
  const candidates = (file) => {
    const real = fs.realpathSync(file);
    return [file, real].flatMap((f) => [f, f.startsWith("/usr/") ? f.slice(4) : `/usr${f}`]);
  };
  const found = spawnSync("dpkg", ["-S", ...new Set(files.flatMap(candidates))], { encoding: "utf8" });
  const owners = {};
  for (const line of found.stdout.split("\n")) {
    const match = line.match(/^([^:\s]+)(?::\S+)?: (.+)$/);
    if (match) owners[match[2]] = match[1];
  }
  return Object.fromEntries(files.map((file) => [file, candidates(file).map((f) => owners[f]).find(Boolean) ?? null]));
}

/** Whether a package in `depends` is `owner` or depends on it directly (a library's metapackage). */
function provides(depends, owner) {
  if (depends.includes(owner)) return true;
  return depends.some((name) => {
    const found = spawnSync("dpkg-query", ["-W", "-f=${Depends}", name], { encoding: "utf8" });
    return found.status === 0 && packageNames(found.stdout).includes(owner);
  });
}

/** Every path under `root` with its kind, size and modification time. */
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      const info = fs.lstatSync(file);
      out[path.relative(root, file)] = `${info.mode} ${info.size} ${info.mtimeMs}`;
      if (entry.isDirectory()) walk(file);
    }
  };
  walk(root);
  return out;
}

describe("the package", () => {
  it("holds the program folder, the link in /usr/bin and the desktop's files, owned by root", () => {
    const entries = contents();
    const files = Object.fromEntries(
      entries.filter((e) => !e.mode.startsWith("d")).map((e) => [e.path, e.target ? `-> ${e.target}` : e.mode.slice(1)]),
    );
    assert.deepEqual(files, EXPECTED_FILES);
    for (const entry of entries) {
      assert.equal(entry.owner, "root/root", entry.path);
      if (entry.mode.startsWith("d")) assert.equal(entry.mode, "drwxr-xr-x", entry.path);
    }
  });

  it("has the control fields of the package definition, with every linked library's package as a dependency", () => {
    const fields = controlFields();
    assert.equal(fields.Package, "quorvel");
    assert.equal(fields.Version, definition.package.version);
    assert.equal(fields.Architecture, run("dpkg", ["--print-architecture"]).trim());
    assert.equal(fields.Section, "graphics");
    assert.equal(fields.Priority, "optional");
    assert.match(fields.Maintainer, /^[^<]+ <[^@\s]+@[^@\s]+\.[a-z]+>$/);
    assert.match(fields.Description, /^look through, cull and lightly develop large batches of photographs\n\S/);
    // What the files take, counted as dpkg-gencontrol counts: a file or link its size in KiB
    // rounded up, a directory 1 KiB (the link in /usr/bin is not a second program).
    const kib = contents().reduce(
      (sum, e) => sum + (e.mode.startsWith("d") ? 1 : e.target ? Math.ceil(e.target.length / 1024) : Math.ceil(e.size / 1024)),
      0,
    );
    assert.equal(Number(fields["Installed-Size"]), kib);

    const depends = packageNames(fields.Depends);
    // The HTTPS transfers (updates, the model download) check servers against the system's authorities.
    for (const needed of ["fonts-noto-cjk", "fonts-noto-color-emoji", "ca-certificates"]) assert.ok(depends.includes(needed), needed);
    // Independent of dpkg-shlibdeps: each library a program file links is found, and the package
    // that holds it is a dependency.
    for (const elf of ELF_FILES) {
      const file = path.join(ROOT, elf);
      const needed = [...run("readelf", ["-d", file]).matchAll(/\(NEEDED\).*\[(.+)\]/g)].map((m) => m[1]);
      assert.ok(needed.length > 0, elf);
      // "name => /path (0x...)", or the loader's "/path (0x...)".
      const resolved = {};
      for (const line of run("ldd", [file]).split("\n")) {
        const found = line.match(/^\s*(?:(\S+) => )?(\S+(?: found)?)(?: \(0x[0-9a-f]+\))?$/);
        if (found) resolved[found[1] ?? path.basename(found[2])] = found[2];
      }
      for (const library of needed)
        assert.ok(resolved[library] && resolved[library] !== "not found", `${elf} needs ${library}: ${resolved[library]}`);
      const owners = ownersOf(needed.map((library) => resolved[library]));
      for (const library of needed) {
        const owner = owners[resolved[library]];
        assert.ok(owner && provides(depends, owner), `${elf} needs ${library} of ${owner}, not in Depends: ${fields.Depends}`);
      }
    }
  });

  it("has its modules beside the program, each loadable with its entries, and the program no run path", () => {
    // The program opens each module by its path in modules/ when it first needs it; a run path
    // would also make the loader search other folders (an empty entry: the current one).
    const program = path.join(ROOT, PROGRAM_DIR, "orbisk");
    assert.doesNotMatch(run("readelf", ["-d", program]), /\((?:RUNPATH|RPATH)\)/);
    for (const [name, entries] of Object.entries(MODULE_ENTRIES)) {
      const module = path.join(path.dirname(program), "modules", name);
      const loaded = spawnSync(
        "python3",
        ["-c", "import ctypes, sys; m = ctypes.CDLL(sys.argv[1]); [getattr(m, e) for e in sys.argv[2:]]", module, ...entries],
        { encoding: "utf8" },
      );
      assert.equal(loaded.status, 0, `${name}: ${loaded.stderr}`);
    }
  });

  it("depends on the package of every library the program opens by name, and links none of them", () => {
    const needed = run("readelf", ["-d", path.join(ROOT, PROGRAM_DIR, "orbisk")]);
    for (const library of OPENED_LIBRARIES) assert.ok(!needed.includes(`[${library}]`), `the program links ${library}`);
    const depends = packageNames(controlFields().Depends);
    const known = run("ldconfig", ["-p"]);
    for (const library of OPENED_LIBRARIES) {
      const file = known.match(new RegExp(`^\\s*${library.replaceAll(".", "\\.")} \\(.*\\) => (\\S+)$`, "m"))?.[1];
      assert.ok(file, `${library} is not installed`);
      const owner = ownersOf([file])[file];
      assert.ok(owner && provides(depends, owner), `${library} of ${owner} is not in Depends`);
    }
  });

  it("carries a desktop entry and metainfo that the desktop's validators accept", () => {
    const entry = path.join(ROOT, `usr/share/applications/${APP_ID}.desktop`);
    const metainfo = path.join(ROOT, `usr/share/metainfo/${APP_ID}.metainfo.xml`);
    for (const [command, args] of [
      ["desktop-file-validate", [entry]],
      ["appstreamcli", ["validate", "--no-net", metainfo]],
    ]) {
      const outcome = spawnSync(command, args, { encoding: "utf8" });
      assert.equal(outcome.status, 0, `${command}: ${outcome.stdout}${outcome.stderr}`);
    }
    const text = fs.readFileSync(entry, "utf8");
    assert.match(text, /^Exec=orbisk$/m);
    assert.match(text, new RegExp(`^Icon=${APP_ID.replaceAll(".", "\\.")}$`, "m"));
    const release = fs.readFileSync(metainfo, "utf8").match(/<release version="([^"]+)"/);
    assert.equal(release?.[1], definition.package.version);
  });

  it("shows no lintian error or warning", () => {
    const outcome = spawnSync("lintian", ["--tag-display-limit", "0", "--display-info", "--display-experimental", DEB], {
      encoding: "utf8",
    });
    const complaints = outcome.stdout.split("\n").filter((line) => /^[EW]:/.test(line));
    assert.deepEqual(complaints, [], outcome.stdout);
    // The informational tags left, and why, are in the README's section on the package.
    if (outcome.stdout.trim()) console.log(`lintian:\n${outcome.stdout.trim()}`);
  });

  it("has every program file hardened", () => {
    // hardening-check (devscripts) reads the code and notes of each file for each protection; a
    // shared object need not be position-independent as an executable. Two of its verdicts
    // cannot say yes on every system, and are then checked otherwise:
    // - stack clash: it knows the probe only as the loop of a variable-sized frame, which the
    //   programs have none of; every frame of a page or more must probe each page instead.
    // - control flow: a file gets the note only when every object linked in has it, and the C
    //   library's start files of some systems (Debian 12's) lack it; the note's absence counts
    //   only when a file made of nothing but those start files lacks it too.
    // And a fortified call replaces a plain one only where the compiler knows the size of the
    // buffer: a shared object whose calls all write into buffers of unknown size has none.
    const startFilesMarked = systemMarksControlFlow();
    const weak = [];
    for (const elf of ELF_FILES) {
      const file = path.join(ROOT, elf);
      const report = spawnSync("hardening-check", [file], { encoding: "utf8" }).stdout;
      for (const line of report.split("\n").slice(1).filter(Boolean)) {
        const [check, verdict] = line.trim().split(/: (.*)/);
        if (verdict.startsWith("yes")) continue;
        if (check === "Position Independent Executable" && verdict.includes("regular shared library (ignored)")) continue;
        if (check === "Stack clash protection" && verdict.startsWith("unknown")) {
          weak.push(...unprobedFrames(file).map((frame) => `${elf}: a frame of ${frame} bytes without probes`));
          continue;
        }
        if (check === "Control flow integrity" && !startFilesMarked) continue;
        if (check === "Fortify Source functions" && elf.endsWith(".so") && verdict.includes("only unprotected functions")) continue;
        weak.push(`${elf}: ${check}: ${verdict}`);
      }
    }
    assert.deepEqual(weak, []);
  });

  it("has a manual page that man reads without a complaint", () => {
    const page = path.join(ROOT, "usr/share/man/man1/orbisk.1.gz");
    const outcome = spawnSync("man", ["--warnings", "-E", "UTF-8", "-l", page], {
      encoding: "utf8",
      env: { ...process.env, MANWIDTH: "80", MAN_KEEP_FORMATTING: "" },
    });
    assert.equal(outcome.status, 0, outcome.stderr);
    assert.equal(outcome.stderr, "");
    for (const section of ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "BUGS"])
      assert.match(outcome.stdout, new RegExp(`^${section}$`, "m"), section);
    assert.match(outcome.stdout, /XDG_RUNTIME_DIR/);
  });

  it("removes the embedding model the script wrote with the package, and keeps it on an upgrade", () => {
    const scripts = fs.mkdtempSync(path.join(path.dirname(ROOT), "control-"));
    run("dpkg-deb", ["-e", DEB, scripts]);
    const prerm = path.join(scripts, "prerm");
    assert.equal((fs.statSync(prerm).mode & 0o777).toString(8), "755");
    // Run against a scratch folder in place of the program folder, for each way dpkg calls it.
    const folder = path.join(scripts, "program");
    const script = fs.readFileSync(prerm, "utf8").replaceAll(PROGRAM_DIR, folder);
    const model = path.join(folder, "mobilenetv3_features.onnx");
    for (const [argument, kept] of [["upgrade", true], ["remove", false]]) {
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(model, "model");
      fs.writeFileSync(`${model}.part`, "half a model");
      const outcome = spawnSync("sh", ["-c", script, "prerm", argument], { encoding: "utf8" });
      assert.equal(outcome.status, 0, outcome.stderr);
      assert.equal(fs.existsSync(model), kept, argument);
      assert.equal(fs.existsSync(`${model}.part`), kept, argument);
    }
    // It names the file the script writes.
    const exported = fs.readFileSync(path.join(ROOT, PROGRAM_DIR, "scripts/export_mobilenetv3"), "utf8");
    assert.equal(exported.match(/^FILE_NAME = "(.+)"$/m)?.[1], path.basename(model));
    fs.rmSync(scripts, { recursive: true, force: true });
  });

  it("has the embedding model's script write beside the installed program", () => {
    const script = path.join(ROOT, PROGRAM_DIR, "scripts/export_mobilenetv3");
    const { ORBISK_RESOURCE_DIR: _unset, ...env } = process.env;
    const folder = execFileSync(
      "python3",
      ["-c", "import runpy, sys; print(runpy.run_path(sys.argv[1], run_name='installed')['default_folder']())", script],
      { encoding: "utf8", env },
    ).trim();
    assert.equal(folder, fs.realpathSync(path.join(ROOT, PROGRAM_DIR)));
  });
});

describe("the program extracted from the package", () => {
  const home = makeHome("package");
  const shoot = path.join(home, "shoot");
  const raw = path.join(home, "raw", "camera.nef");
  let program;
  let rootBefore;
  let server;
  const test = (name, body) => it(name, withScreenshot(() => program, name, body));

  before(async () => {
    for (let i = 0; i < 6; i++) writePng(path.join(shoot, `img${i}.png`), 320, 200, [40 * i, 200 - 30 * i, 90, 255]);
    fs.mkdirSync(path.dirname(raw), { recursive: true });
    run(NEF_FIXTURE_TOOL, [raw]);
    rootBefore = snapshot(ROOT);
    server = await startUpdateServer();
  });

  after(async () => {
    await program?.stop();
    server?.close();
    removeHome(home);
  });

  const listing = () =>
    program.page(async () => {
      const s = window.__quorvelStores.main.getState();
      return { dir: s.currentDir, paths: [...s.paths] };
    });

  test("starts from /usr/bin/orbisk and shows its first screen", async () => {
    program = await Program.start(home, { env: { ORBISK_TEST_UPDATE_ENDPOINT: server.endpoint, NO_PROXY: "127.0.0.1" } });
    const titles = await program.until(
      () =>
        program.page(async () => {
          const found = [...document.querySelectorAll(".l-app__left .p-pane-header__title")].map((e) => e.textContent);
          return found.length > 0 && found;
        }),
      "the main layout",
    );
    assert.ok(titles.includes("フォルダ") || titles.includes("Folders"), JSON.stringify(titles));
  });

  test("paints a folder's thumbnails and saves a rating into the home folder", async () => {
    await program.page(async () => window.__quorvelStores.view.getState().setGridView(true));
    await program.page(async (b, dir) => b.emitTo("main", "drag-drop", { paths: [dir], position: { x: 40, y: 40 } }), shoot);
    await program.until(async () => (await listing()).dir === shoot, "the dropped folder to open");
    await program.until(
      () =>
        program.page(async () => {
          const images = [...document.querySelectorAll(".p-grid-view .p-thumb-cell__image")];
          return images.length === 6 && images.every((img) => img.complete && img.naturalWidth > 0);
        }),
      "every thumbnail of the folder",
      30000,
    );
    // Decoded and painted before the picture is taken.
    await program.page(async () => {
      await Promise.all([...document.querySelectorAll(".p-thumb-cell__image")].map((img) => img.decode().catch(() => {})));
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    await sleep(1000);
    console.log(`screenshot of the installed program: ${await program.screenshot("package-grid")}`);

    const image = path.join(shoot, "img2.png");
    await program.page(async (_b, p) => window.__quorvelStores.main.getState().setRating(p, 4), image);
    const sidecar = path.join(shoot, "quorvel", "img2.png.json");
    const record = await program.until(
      async () => fs.existsSync(sidecar) && JSON.parse(fs.readFileSync(sidecar, "utf8")),
      "the sidecar of the rated image",
      5000,
    );
    assert.equal(record.rating, 4);
  });

  test("develops through the stand-in SDK beside the program", async () => {
    const info = await program.page(async (b, file) => b.invoke("get_nikon_info", { imagePath: file }), raw);
    assert.ok(Array.isArray(info.pictureControls) && info.pictureControls.length > 0, JSON.stringify(info));
  });

  test("moves a file to the user's trash", async () => {
    const doomed = writePng(path.join(home, "doomed", "gone.png"), 16, 16, [1, 2, 3, 255]);
    await program.page(async (b, file) => b.invoke("trash_images", { paths: [file] }), doomed);
    assert.equal(fs.existsSync(doomed), false);
    assert.ok(fs.existsSync(path.join(home, "data", "Trash", "files", "gone.png")));
  });

  test("refuses an update of the package's copy, even as root, and says why in either language", async () => {
    const texts = {
      ja: ["このQuorvelはパッケージとしてインストールされています。apt などのパッケージマネージャーで更新してください", "理由: "],
      en: ["This copy of Quorvel was installed as a package. Update it through your package manager, such as apt", "Reason: "],
    };
    const detail = ".p-update-badge__detail";
    const clickButton = (scope, label) =>
      program.until(
        () =>
          program.page(
            async (_b, css, text) => {
              const button = [...document.querySelectorAll(`${css} button`)].find((b) => b.textContent === text);
              button?.click();
              return !!button;
            },
            scope,
            label,
          ),
        `the button "${label}"`,
      );
    await program.page(async (b) => b.emit("language-mode-changed", "en"));
    await program.page(async (b) => b.emitTo("main", "check-updates", null));
    await clickButton(detail, "Yes");
    await clickButton("body", "Could not complete the update. Check again manually or visit the download page");
    for (const [lang, [advice, reason]] of Object.entries(texts)) {
      await program.page(async (b, mode) => b.emit("language-mode-changed", mode), lang);
      const shown = await program.until(
        () => program.page(async (_b, css, text) => document.querySelector(css)?.textContent.includes(text) && document.querySelector(css).textContent, detail, advice),
        `the advice in ${lang}`,
      );
      assert.ok(shown.includes(`${reason}this copy of the program belongs to an installed package`), shown);
      assert.ok(shown.includes(path.join(ROOT, PROGRAM_DIR, "orbisk")), shown);
      await program.screenshot(`package-update-refused-${lang}`);
    }
    // Refused before the package was fetched; the program file is the package's still.
    assert.ok(server.requested.includes("/updates/stable.json"));
    assert.deepEqual(server.requested.filter((url) => url.startsWith("/orbisk-")), []);
  });

  test("hands a second start to the running instance", async () => {
    assert.equal(await runOnce(home), 0);
  });

  test("keeps its data in the per-user folders and writes nothing under /usr", async () => {
    assert.equal(await program.quit(), 0);
    program = null;
    for (const folder of ["config", "cache"]) assert.ok(fs.existsSync(path.join(home, folder, APP_ID)), folder);
    assert.deepEqual(snapshot(ROOT), rootBefore);
  });
});
