// The Debian package as a user gets it. run.sh built it with CPack and extracted it into a
// scratch root; here its contents and control fields are checked, its desktop files are
// validated, and the extracted program is started from the scratch root's /usr/bin/orbisk:
// the first screen appears, a folder's thumbnails paint, a rating is saved, the stand-in SDK
// beside the program develops a NEF file, and nothing is written under /usr.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { writePng } from "../e2e/lib/fixtures.mjs";
import { Program, makeHome, removeHome, runOnce, sleep, withScreenshot } from "../e2e/lib/harness.mjs";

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

/** `dpkg-deb -c`: one entry per line, "mode owner size date time ./path[ -> target]". */
function contents() {
  return run("dpkg-deb", ["-c", DEB])
    .trim()
    .split("\n")
    .map((line) => {
      const [mode, owner, , , , ...rest] = line.split(/\s+/);
      const [name, target] = rest.join(" ").split(" -> ");
      return { mode, owner, path: name.replace(/^\./, "").replace(/\/$/, "") || "/", target };
    });
}

/** `dpkg-deb -f`: the control fields, continuation lines joined. */
function controlFields() {
  const fields = {};
  let last = null;
  for (const line of run("dpkg-deb", ["-f", DEB]).split("\n")) {
    if (/^\s/.test(line) && last) fields[last] += `\n${line.trim()}`;
    else if (line.includes(":")) {
      last = line.slice(0, line.indexOf(":"));
      fields[last] = line.slice(line.indexOf(":") + 1).trim();
    }
  }
  return fields;
}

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
    assert.ok(Number(fields["Installed-Size"]) > 0);

    const depends = packageNames(fields.Depends);
    for (const font of ["fonts-noto-cjk", "fonts-noto-color-emoji"]) assert.ok(depends.includes(font), font);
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

  it("shows no lintian error", () => {
    const outcome = spawnSync("lintian", ["--no-tag-display-limit", DEB], { encoding: "utf8" });
    const errors = outcome.stdout.split("\n").filter((line) => line.startsWith("E:"));
    assert.deepEqual(errors, [], outcome.stdout);
    if (outcome.stdout.trim()) console.log(`lintian:\n${outcome.stdout.trim()}`);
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
  const test = (name, body) => it(name, withScreenshot(() => program, name, body));

  before(() => {
    for (let i = 0; i < 6; i++) writePng(path.join(shoot, `img${i}.png`), 320, 200, [40 * i, 200 - 30 * i, 90, 255]);
    fs.mkdirSync(path.dirname(raw), { recursive: true });
    run(NEF_FIXTURE_TOOL, [raw]);
    rootBefore = snapshot(ROOT);
  });

  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  const listing = () =>
    program.page(async () => {
      const s = window.__quorvelStores.main.getState();
      return { dir: s.currentDir, paths: [...s.paths] };
    });

  test("starts from /usr/bin/orbisk and shows its first screen", async () => {
    program = await Program.start(home);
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
