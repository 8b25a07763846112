#!/usr/bin/env python3
"""Every public sample file through every reading road of the back end, judged
against independent readers.

Each road runs as its own orbisk-call process (so that a crash, a hang or the
memory of one road is that road's), with fresh per-user folders, so nothing
made by an earlier road or run is found again:

  listing       browse_directory of a folder holding the file: the file is listed
  capture-time  the same listing sorted by capture time: the file sorts between two
                markers a second before and after the time exiftool reads
  thumbnail     get_thumbnail: the picture shown and the full size it reports
  stand-in      get_thumbnail with a size: the viewer's screen-sized picture
  display       decode_raw_for_display: the viewer's picture
  details       read_exif and read_exif_index: the key EXIF fields
  export        export_image as JPEG (JPEG files only): the picture and its EXIF

A picture is right when its aspect matches a reference's and its mean difference
from it at about 128 pixels is at most 8 levels, both brought to sRGB by libvips
(the shown file read as a web view shows it: EXIF orientation applied). The
references: libheif's and libavif's command-line tools for HEIF and AVIF, then
libvips and ImageMagick; the first that decodes the file is the one judged by,
a later one is asked when the first disagrees. EXIF fields are judged against
exiftool. A file that every reference refuses must be refused with a clear
message.

A road whose answer is not right fails the test unless exceptions.txt names the
file, the road and that outcome, with the reason; an exception whose road is
now right is reported as stale (a note, not a failure).
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass, field

MIB = 1024 * 1024
MEMORY_LIMIT = 400 * MIB
ROAD_SECONDS = 60          # one road of one file; longer is a hang
REFERENCE_SECONDS = 120    # a reference that takes longer counts as refusing; far above what any takes
MAX_MEAN_DIFFERENCE = 8.0
JUDGE_SIDE = 128
STAND_IN_SIDE = 1024

ROADS = ["listing", "capture-time", "thumbnail", "stand-in", "display", "details", "export"]
OUTCOMES = ["right", "wrong", "refused-clear", "refused-unclear", "crashed"]
WEB_VIEW_FORMATS = {"jpg", "jpeg", "png", "webp"}
LISTED = WEB_VIEW_FORMATS | {"tif", "tiff", "avif", "heic", "heif", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                             "sr2", "dng", "raf", "orf", "rw2", "rwl", "pef", "ptx", "srw", "erf", "3fr", "fff",
                             "x3f", "dcr", "kdc"}

# Texts that say nothing about what is wrong with the file: a generic failure
# word, the state of the program rather than of the file.
UNCLEAR = [re.compile(p, re.I) for p in [
    r"^\s*$",
    r"^(png|jpeg|tiff|heif|avif|webp)?:?\s*(decoding\s+)?(error|failed|failure)\.?$",
    r"bmff parsing failed", r"reformat failed", r"cannot read the image$", r"cannot open the data$",
    r"std::", r"exception", r"bad_alloc", r"メモリが不足",
]]


def is_clear(message):
    if len(message) > 400:
        return False
    return not any(p.search(message) for p in UNCLEAR)


# ---------------------------------------------------------------------------
# Processes: each with a time limit and its peak memory.

@dataclass
class Run:
    code: int = 0
    out: str = ""
    err: str = ""
    peak: int = 0            # bytes of resident memory at the peak
    timed_out: bool = False

    @property
    def signalled(self):
        return self.code < 0


def run(argv, seconds, env=None, cwd=None):
    """Runs argv to its end or its time limit; the peak RSS is the child's own
    (orbisk-call starts no process for these roads)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                start_new_session=True)
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(seconds, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(proc.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                   usage.ru_maxrss * 1024, timed_out.is_set())


# ---------------------------------------------------------------------------
# Pictures: libvips brings any file to sRGB at about 128 pixels, in its own
# uncompressed format, read here.

@dataclass
class Picture:
    width: int
    height: int
    bands: int
    samples: bytes   # 8-bit, band-interleaved


def read_vips_file(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    little = magic == b"\xb6\xa6\xf2\x08"
    if not little and magic != b"\x08\xf2\xa6\xb6":
        raise ValueError("not a vips file")
    e = "<" if little else ">"
    width, height, bands, _, band_format = struct.unpack(e + "5i", data[4:24])
    count = width * height * bands
    body = data[64:]
    if band_format in (0, 1):
        samples = body[:count]
    elif band_format in (2, 3):
        values = struct.unpack(e + f"{count}H", body[:count * 2])
        samples = bytes(min(255, (v + 128) // 257) for v in values)
    elif band_format == 6:
        values = struct.unpack(e + f"{count}f", body[:count * 4])
        samples = bytes(max(0, min(255, round(v))) for v in values)
    else:
        raise ValueError(f"vips band format {band_format}")
    if len(samples) != count:
        raise ValueError("short vips file")
    return Picture(width, height, bands, samples)


def has_icc_profile(path):
    """Whether the file embeds an ICC profile (JPEG, PNG, WebP, TIFF)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] in (b"II", b"MM"):
        tag = b"\x73\x87" if data[:2] == b"II" else b"\x87\x73"
        return tag + (b"\x07\x00" if data[:2] == b"II" else b"\x00\x07") in data
    if data[4:8] == b"ftyp":
        return b"colrprof" in data or b"colrrICC" in data
    return b"ICC_PROFILE\0" in data or b"iCCP" in data[:1 << 20] or b"ICCP" in data[:64]


def vips_picture(path, work, name, size=None):
    """The picture of `path` in sRGB, EXIF orientation applied, fitted into
    JUDGE_SIDE (or forced to `size`); None when libvips cannot read it. An
    embedded profile is converted to sRGB; a picture without one is taken as
    sRGB (libvips's own sRGB round trip is not exact)."""
    out = os.path.join(work, name + ".v")
    argv = ["vips", "thumbnail", path, out, str(size[0] if size else JUDGE_SIDE)]
    if size:
        argv += ["--height", str(size[1]), "--size", "force"]
    if has_icc_profile(path):
        argv += ["--export-profile", "srgb"]
    r = run(argv, REFERENCE_SECONDS)
    if r.code != 0 or r.timed_out or not os.path.exists(out):
        return None, (r.err.strip().splitlines() or ["timed out" if r.timed_out else "refused"])[-1]
    try:
        return read_vips_file(out), ""
    except (ValueError, struct.error) as e:
        return None, str(e)


def vips_size(path):
    """The upright full size libvips reads for `path`."""
    r = run(["vipsheader", "-a", path], REFERENCE_SECONDS)
    if r.code != 0:
        return None
    fields = dict(line.split(":", 1) for line in r.out.splitlines() if ":" in line)
    try:
        w, h = int(fields["width"].strip()), int(fields["height"].strip())
    except (KeyError, ValueError):
        return None
    orientation = fields.get("orientation", "1").strip().split()[0]
    return (h, w) if orientation in ("5", "6", "7", "8") else (w, h)


def rgb_alpha(p, x, y):
    i = (y * p.width + x) * p.bands
    s = p.samples
    if p.bands >= 3:
        return s[i], s[i + 1], s[i + 2], (s[i + 3] if p.bands >= 4 else None)
    return s[i], s[i], s[i], (s[i + 1] if p.bands == 2 else None)


def mean_difference(ours, ref):
    """Mean absolute difference in levels over RGB, each pixel weighted by the
    reference's opacity (colours under transparent pixels are not seen), with
    the opacity itself compared when both pictures have it."""
    total = weight = 0.0
    for y in range(ref.height):
        oy = min(ours.height - 1, y * ours.height // ref.height)
        for x in range(ref.width):
            ox = min(ours.width - 1, x * ours.width // ref.width)
            r1, g1, b1, a1 = rgb_alpha(ours, ox, oy)
            r2, g2, b2, a2 = rgb_alpha(ref, x, y)
            w = 1.0 if a2 is None else a2 / 255.0
            d = (abs(r1 - r2) + abs(g1 - g2) + abs(b1 - b2)) / 3.0
            total += d * w
            weight += w
            if a1 is not None and a2 is not None:
                total += abs(a1 - a2)
                weight += 1.0
    return total / weight if weight else 0.0


def same_aspect(a, b):
    """Aspect ratios equal within the rounding of a side to whole pixels."""
    (w1, h1), (w2, h2) = a, b
    if min(w1, h1, w2, h2) <= 0:
        return False
    r1, r2 = w1 / h1, w2 / h2
    slack = 1.5 / min(w1, h1, w2, h2) + 0.01
    return abs(r1 - r2) <= slack * max(r1, r2)


# ---------------------------------------------------------------------------
# References.

@dataclass
class Reference:
    name: str
    picture: Picture
    size: tuple      # upright full size


class References:
    """The references of one file, each run when it is first needed: the
    first that decodes the file judges it, a later one is asked only when the
    earlier ones disagree with an answer or refuse."""

    def __init__(self, path, work):
        self.path, self.work = path, work
        ext = path.rsplit(".", 1)[-1].lower()
        self.pending = (["heif-convert", "avifdec"] if ext in ("avif", "avifs", "heic", "heif") else []) + \
            ["vips", "magick"]
        self.decoded = []
        self.why = ""

    def _decode(self, name):
        if name == "vips":
            picture, why = vips_picture(self.path, self.work, "ref-vips")
            size = vips_size(self.path) if picture else None
            return (Reference(name, picture, size), "") if picture and size else (None, why)
        png = os.path.join(self.work, f"ref-{name}.png")
        argv = {"heif-convert": ["heif-convert", self.path, png], "avifdec": ["avifdec", self.path, png],
                "magick": ["/usr/bin/convert", self.path + "[0]", "-auto-orient", png]}[name]
        r = run(argv, REFERENCE_SECONDS)
        if r.code != 0 or not os.path.exists(png):
            return None, (r.err.strip().splitlines() or ["timed out" if r.timed_out else "refused"])[-1]
        picture, why = vips_picture(png, self.work, f"ref-{name}")
        size = vips_size(png) if picture else None
        return (Reference(name, picture, size), "") if picture and size else (None, why)

    def __iter__(self):
        yield from self.decoded
        while self.pending:
            ref, why = self._decode(self.pending.pop(0))
            if ref:
                self.decoded.append(ref)
                yield ref
            elif not self.why:
                self.why = why

    def first(self):
        return next(iter(self), None)

    def none_decodes(self):
        return self.first() is None


# ---------------------------------------------------------------------------
# Roads.

@dataclass
class Verdict:
    outcome: str
    detail: str = ""


@dataclass
class FileResult:
    file: str
    family: str
    roads: dict = field(default_factory=dict)   # road -> Verdict


class Caller:
    """orbisk-call with fresh per-user folders for every road."""

    def __init__(self, program, scratch):
        self.program = program
        self.scratch = scratch
        self.count = 0
        self.lock = threading.Lock()

    def call(self, *commands):
        with self.lock:
            self.count += 1
            home = os.path.join(self.scratch, f"home-{self.count}")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=home + "/cache", XDG_CONFIG_HOME=home + "/config",
                   XDG_DATA_HOME=home + "/data", TMPDIR=home)
        argv = [self.program]
        for name, args in commands:
            argv += [name, json.dumps(args)]
        return run(argv, ROAD_SECONDS, env=env), home


def process_verdict(r):
    """A crash, hang or memory over the limit, or None."""
    if r.timed_out:
        return Verdict("crashed", f"no answer within {ROAD_SECONDS} s")
    if r.signalled:
        return Verdict("crashed", f"signal {-r.code}: {r.err.strip()[-200:]}")
    if r.code not in (0, 1):
        return Verdict("crashed", f"exit code {r.code}: {r.err.strip()[-200:]}")
    if r.peak > MEMORY_LIMIT:
        return Verdict("crashed", f"peak memory {r.peak // MIB} MiB")
    return None


def failure_text(r):
    lines = [l for l in r.err.strip().splitlines() if not l.startswith("{")]
    return lines[-1] if lines else ""


def refusal(message, refs):
    """A road that refused: clear or not; the caller decides whether it passes."""
    clear = "refused-clear" if is_clear(message) else "refused-unclear"
    first = refs.first()
    if first:
        return Verdict(clear, f"{message} (but {first.name} decodes it)")
    return Verdict(clear, f"{message} (references refuse too: {refs.why})")


def judge_picture(shown, source, refs, work, name, reported_size=None):
    """The shown file against the references."""
    if os.path.realpath(shown) == os.path.realpath(source):
        # The web view reads it, as it reads every JPEG, PNG and WebP file.
        if source.rsplit(".", 1)[-1].lower() not in WEB_VIEW_FORMATS:
            return Verdict("wrong", "a file the web view cannot show")
        return (reported_size and not refs.none_decodes() and judge_size(reported_size, refs)) or \
            Verdict("right", "the file itself")
    if refs.none_decodes():
        return Verdict("wrong", "answered where every reference refuses")
    ours, why = vips_picture(shown, work, name)
    if not ours:
        return Verdict("wrong", f"the shown file does not read: {why}")
    notes = []
    for ref in refs:
        if not same_aspect((ours.width, ours.height), (ref.picture.width, ref.picture.height)):
            notes.append(f"{ref.name}: aspect {ours.width}x{ours.height} vs {ref.picture.width}x{ref.picture.height}")
            continue
        picture = ours
        if (ours.width, ours.height) != (ref.picture.width, ref.picture.height):
            forced, _ = vips_picture(shown, work, name + "-" + ref.name, (ref.picture.width, ref.picture.height))
            picture = forced or ours
        mad = mean_difference(picture, ref.picture)
        if mad > MAX_MEAN_DIFFERENCE:
            notes.append(f"{ref.name}: mean difference {mad:.1f}")
            continue
        if reported_size:
            bad = judge_size(reported_size, [ref])
            if bad:
                notes.append(bad.detail)
                continue
        return Verdict("right", f"{ref.name}: mean difference {mad:.1f}")
    return Verdict("wrong", "; ".join(notes))


def judge_size(reported, refs):
    for ref in refs:
        if tuple(reported) == tuple(ref.size):
            return None
    first = next(iter(refs))
    return Verdict("wrong", f"reported size {reported[0]}x{reported[1]} vs {first.name} {first.size[0]}x{first.size[1]}")


def picture_road(caller, commands, source, refs, work, name, reply_path):
    r, _ = caller.call(*commands)
    bad = process_verdict(r)
    if bad:
        return bad
    if r.code == 1:
        return refusal(failure_text(r), refs)
    try:
        reply = json.loads(r.out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return Verdict("wrong", f"reply is no JSON: {r.out[:100]}")
    shown, size = reply_path(reply)
    return judge_picture(shown, source, refs, work, name, size)


# EXIF: exiftool's reading, one batch for every file.

KEY_FIELDS = [
    ("メーカー", "IFD0:Make", "text"),
    ("モデル", "IFD0:Model", "text"),
    ("撮影日時", "ExifIFD:DateTimeOriginal", "date"),
    ("シャッター速度", "ExifIFD:ExposureTime", "number"),
    ("絞り値", "ExifIFD:FNumber", "number"),
    ("ISO", "ExifIFD:ISO", "number"),
    ("焦点距離", "ExifIFD:FocalLength", "number"),
    ("レンズ", "ExifIFD:LensModel", "text"),
]
EXPORT_FIELDS = [key for _, key, _ in KEY_FIELDS] + ["GPS:GPSLatitude", "GPS:GPSLongitude"]


def exiftool_batch(paths):
    if not paths:
        return {}
    tags = ["-" + key.split(":")[1] for key in EXPORT_FIELDS] + ["-CreateDate", "-ModifyDate"]
    with tempfile.NamedTemporaryFile("w", delete=False) as args:
        args.write("\n".join(paths))
    try:
        r = run(["exiftool", "-j", "-G1", "-n", "-charset", "filename=utf8", *tags, "-@", args.name], 600)
    finally:
        os.unlink(args.name)
    out = {}
    for entry in json.loads(r.out or "[]"):
        out[os.path.realpath(entry["SourceFile"])] = entry
    return out


def unquote_first(text):
    """The first non-empty element of a default-rule text ("a", "b")."""
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', text):
        value = re.sub(r"\\x([0-9a-f]{2})", lambda h: chr(int(h.group(1), 16)), m.group(1))
        value = value.replace('\\"', '"').replace("\\\\", "\\").strip()
        if value:
            return value
    return text.strip()


def first_number(text):
    m = re.search(r"-?\d+(?:\.\d+)?(?:/\d+(?:\.\d+)?)?", text)
    if not m:
        return None
    token = m.group(0)
    if "/" in token:
        n, d = token.split("/")
        return float(n) / float(d) if float(d) else None
    return float(token)


def field_matches(kind, ours, theirs):
    if kind == "text":
        return unquote_first(ours) == str(theirs).strip()
    if kind == "date":
        if not re.match(r"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d", str(theirs)):
            return unquote_first(ours) == str(theirs).strip()
        return ours.strip() == str(theirs).strip()[:19].replace(":", "-", 2)
    if isinstance(theirs, str):
        theirs = first_number(theirs)
    number = first_number(ours)
    return number is not None and theirs is not None and abs(number - float(theirs)) <= 0.011 * abs(float(theirs)) + 1e-9


def judge_details(caller, source, exif):
    wanted = [(label, key, kind) for label, key, kind in KEY_FIELDS if key in exif]
    r, _ = caller.call(("read_exif", {"imagePath": source}), ("read_exif_index", {"paths": [source]}))
    bad = process_verdict(r)
    if bad:
        return bad
    lines = r.out.strip().splitlines()
    if r.code == 1 and not lines:
        if wanted:
            return Verdict("wrong", f"read_exif: {failure_text(r)}; exiftool reads {', '.join(l for l, _, _ in wanted)}")
        return Verdict("right", "no EXIF, as exiftool")
    try:
        rows = {row["label"]: row["value"] for row in json.loads(lines[0])}
        index = json.loads(lines[1]).get(source) if len(lines) > 1 else None
    except (ValueError, KeyError, TypeError):
        return Verdict("wrong", f"reply is no EXIF rows: {r.out[:100]}")
    problems = []
    for label, key, kind in wanted:
        if label not in rows:
            problems.append(f"{label} missing (exiftool {exif[key]!r})")
        elif not field_matches(kind, rows[label], exif[key]):
            problems.append(f"{label} {rows[label]!r} vs exiftool {exif[key]!r}")
    date = exif.get("ExifIFD:DateTimeOriginal")
    if date and (not index or not field_matches("date", index.get("takenAt", ""), date)):
        problems.append(f"index takenAt {index and index.get('takenAt')!r} vs exiftool {date!r}")
    return Verdict("wrong", "; ".join(problems)) if problems else Verdict("right")


# Capture time, as the listing sorts by it.

def exif_seconds(text):
    m = re.fullmatch(r"(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)", str(text).strip().strip("\0").strip())
    if not m:
        return None
    y, mo, d, h, mi, s = map(int, m.groups())
    if not (1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and s < 61):
        return None
    import calendar
    try:
        return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    except (ValueError, OverflowError):
        return None


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0\x80")) + chunk(b"IEND", b""))


def judge_listing(caller, source, exif, work):
    """The listing road and the capture-time road, from one sorted listing."""
    folder = os.path.join(work, "listing")
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(source))
    shutil.copyfile(source, copy)
    taken = None
    for key in ("ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate"):
        if key in exif and (taken := exif_seconds(exif[key])) is not None:
            break
    # Without a capture time the listing sorts by the file's own time; with
    # one, the file's time lies far from it, so that a capture time not read
    # shows.
    key_time = taken if taken is not None else 1_500_000_000
    stamp = key_time if taken is None else key_time + 10_000_000
    os.utime(copy, (stamp, stamp))
    for name, t in (("0000-before.png", key_time - 1), ("zzzz-after.png", key_time + 1)):
        marker = os.path.join(folder, name)
        with open(marker, "wb") as f:
            f.write(tiny_png())
        os.utime(marker, (t, t))
    r, _ = caller.call(("browse_directory", {"path": folder, "sortKey": "takenAt", "sortDirection": "asc",
                                             "includeSubfolders": False}))
    bad = process_verdict(r)
    if bad:
        return bad, bad
    if r.code == 1:
        v = Verdict("wrong", f"the folder is not listed: {failure_text(r)}")
        return v, v
    images = json.loads(r.out.strip().splitlines()[-1])["images"]
    if copy not in images:
        v = Verdict("wrong", "not listed")
        return v, v
    if images.index(copy) == 1 and len(images) == 3:
        return Verdict("right"), Verdict("right")
    expected = "no capture time" if taken is None else f"capture time {exif.get('ExifIFD:DateTimeOriginal') or taken}"
    return Verdict("right"), Verdict("wrong", f"sorted at {images.index(copy)} of {len(images)}; exiftool: {expected}")


def judge_unlisted(caller, source, work):
    folder = os.path.join(work, "listing")
    os.makedirs(folder)
    shutil.copyfile(source, os.path.join(folder, os.path.basename(source)))
    r, _ = caller.call(("browse_directory", {"path": folder, "sortKey": "fileName", "sortDirection": "asc",
                                             "includeSubfolders": False}))
    bad = process_verdict(r)
    if bad:
        return bad
    images = json.loads(r.out.strip().splitlines()[-1])["images"] if r.code == 0 else None
    return Verdict("right", "not an image of the listing") if images == [] else Verdict("wrong", f"listed: {images}")


def judge_export(caller, source, refs, exif, work, exports):
    # Kept after the file's other work is gone: exiftool reads every export at the end.
    out_dir = tempfile.mkdtemp(prefix="export-", dir=os.path.dirname(work))
    r, _ = caller.call(("export_image", {"imagePath": source, "sidecar": {}, "outputDir": out_dir, "format": "jpeg",
                                         "quality": 90, "appendIfExists": True,
                                         "metadata": {"stripExif": False, "stripXmpIptc": False}}))
    bad = process_verdict(r)
    if bad:
        return bad
    if r.code == 1:
        return refusal(failure_text(r), refs)
    written = json.loads(r.out.strip().splitlines()[-1])
    picture = judge_picture(written, source, refs, work, "export")
    if picture.outcome != "right":
        return picture
    exports.append((source, written))
    return Verdict("right")


def judge_export_metadata(results, exports, source_exif):
    """The exported files' key EXIF fields against the source's, one exiftool run."""
    written = exiftool_batch([w for _, w in exports])
    for source, path in exports:
        theirs = source_exif.get(os.path.realpath(source), {})
        ours = written.get(os.path.realpath(path), {})
        lost = [key for key in EXPORT_FIELDS if key in theirs and str(ours.get(key)) != str(theirs[key])]
        if lost:
            result = results[source]
            result.roads["export"] = Verdict("wrong", "EXIF not kept: " + ", ".join(
                f"{k} {ours.get(k)!r} vs {theirs[k]!r}" for k in lost))


def examine(path, family, caller, source_exif, scratch, exports):
    work = tempfile.mkdtemp(dir=scratch)
    result = FileResult(path, family)
    exif = source_exif.get(os.path.realpath(path), {})
    refs = References(path, work)
    if path.rsplit(".", 1)[-1].lower() not in LISTED:
        # Not an image of the listing: no road reaches it.
        result.roads["listing"] = judge_unlisted(caller, path, work)
        shutil.rmtree(work, ignore_errors=True)
        return result
    result.roads["listing"], result.roads["capture-time"] = judge_listing(caller, path, exif, work)
    result.roads["thumbnail"] = picture_road(
        caller, [("get_thumbnail", {"imagePath": path, "regenerate": False})], path, refs, work, "thumbnail",
        lambda reply: (reply["path"], (reply["width"], reply["height"])))
    result.roads["stand-in"] = picture_road(
        caller, [("get_thumbnail", {"imagePath": path, "regenerate": False, "size": STAND_IN_SIDE})], path, refs,
        work, "stand-in", lambda reply: (reply["path"], (reply["width"], reply["height"])))
    result.roads["display"] = picture_road(
        caller, [("decode_raw_for_display", {"imagePath": path, "transform": None})], path, refs, work,
        "display", lambda reply: (reply, None))
    result.roads["details"] = judge_details(caller, path, exif)
    if path.lower().endswith((".jpg", ".jpeg")):
        result.roads["export"] = judge_export(caller, path, refs, exif, work, exports)
    shutil.rmtree(work, ignore_errors=True)
    return result


# ---------------------------------------------------------------------------
# Exceptions and the report.

def read_exceptions(path):
    """(file, road) -> (outcome, reason, section)."""
    table, section = {}, "kept"
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("## "):
                section = line[3:].strip()
                continue
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 4:
                raise SystemExit(f"{path}:{number}: expected file, roads, outcome and reason separated by tabs")
            file, roads, outcome, reason = parts
            if outcome not in OUTCOMES:
                raise SystemExit(f"{path}:{number}: unknown outcome {outcome!r}")
            for road in (ROADS if roads == "*" else roads.split(",")):
                if road not in ROADS:
                    raise SystemExit(f"{path}:{number}: unknown road {road!r}")
                table[(file, road)] = (outcome, reason, section)
    return table


def passes(verdict):
    return verdict.outcome == "right" or (verdict.outcome == "refused-clear" and "references refuse too" in verdict.detail)


def worst(verdicts):
    order = {"right": 0, "refused-clear": 1, "refused-unclear": 2, "wrong": 3, "crashed": 4}
    return max(verdicts, key=lambda v: order[v.outcome]).outcome if verdicts else "right"


def report(results, exceptions, files_root):
    families = sorted({r.family for r in results})
    header = f"{'family':<14}{'files':>6}{'right':>7}{'wrong':>7}{'refused clearly':>17}{'refused unclearly':>19}{'crashed':>9}"
    print(header)
    totals = [0] * 6
    for family in families + ["all"]:
        rows = [r for r in results if family in ("all", r.family)]
        counts = [len(rows)] + [sum(1 for r in rows if worst(list(r.roads.values())) == o) for o in
                                ("right", "wrong", "refused-clear", "refused-unclear", "crashed")]
        print(f"{family:<14}{counts[0]:>6}{counts[1]:>7}{counts[2]:>7}{counts[3]:>17}{counts[4]:>19}{counts[5]:>9}")
    failures, stale, excepted = [], [], []
    seen = set()
    for r in sorted(results, key=lambda r: r.file):
        rel = os.path.relpath(r.file, files_root)
        for road, v in r.roads.items():
            key = (rel, road)
            seen.add(key)
            exception = exceptions.get(key)
            if passes(v):
                if exception:
                    stale.append(f"{rel} {road}: now {v.outcome} (excepted as {exception[0]}, {exception[2]})")
                continue
            if exception and exception[0] == v.outcome:
                excepted.append(f"{rel} {road}: {v.outcome} ({exception[2]}): {v.detail}")
                continue
            expected = f" (excepted as {exception[0]})" if exception else ""
            failures.append(f"{rel} {road}: {v.outcome}{expected}: {v.detail}")
    examined = {os.path.relpath(r.file, files_root) for r in results}
    for key, (outcome, _, section) in exceptions.items():
        if key not in seen and (key[0] in examined or not os.path.exists(os.path.join(files_root, key[0]))):
            stale.append(f"{key[0]} {key[1]}: no such file or road here (excepted as {outcome}, {section})")
    if excepted:
        print(f"\n{len(excepted)} excepted answers:")
        for line in excepted:
            print("  " + line)
    if stale:
        print(f"\nnote: {len(stale)} exceptions no longer needed:")
        for line in stale:
            print("  " + line)
    if failures:
        print(f"\n{len(failures)} answers outside the exceptions:")
        for line in failures:
            print("  " + line)
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--call", required=True, help="the orbisk-call program")
    parser.add_argument("--files", default=os.path.join(os.path.dirname(__file__), "files"))
    parser.add_argument("--exceptions", default=os.path.join(os.path.dirname(__file__), "exceptions.txt"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("QUORVEL_CORPUS_JOBS", "2")))
    parser.add_argument("--only", default="", help="a regular expression over the files' paths below --files")
    parser.add_argument("--verbose", action="store_true", help="every road of every file")
    args = parser.parse_args()

    # libvips reads a damaged file's tiles on several threads, and whether a read error
    # stops it then depends on their timing: one thread makes its answer the same every run.
    os.environ["VIPS_CONCURRENCY"] = "1"
    for tool in ("vips", "vipsheader", "heif-convert", "avifdec", "exiftool", "/usr/bin/convert"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing: bash tools/install-deps.sh installs the references")
    files_root = os.path.realpath(args.files)
    paths = []
    for family in sorted(os.listdir(files_root)):
        folder = os.path.join(files_root, family)
        for name in sorted(os.listdir(folder)):
            rel = f"{family}/{name}"
            if re.search(args.only, rel):
                paths.append((os.path.join(folder, name), family))
    exceptions = read_exceptions(args.exceptions)
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="quorvel-corpus-")
    try:
        source_exif = exiftool_batch([p for p, _ in paths])
        caller = Caller(os.path.realpath(args.call), scratch)
        exports = []
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(examine, p, f, caller, source_exif, scratch, exports) for p, f in paths]
            for future in concurrent.futures.as_completed(futures):
                r = future.result()
                results[r.file] = r
        judge_export_metadata(results, exports, source_exif)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if args.verbose:
        for r in sorted(results.values(), key=lambda r: r.file):
            for road, v in r.roads.items():
                print(f"{os.path.relpath(r.file, files_root)}\t{road}\t{v.outcome}\t{v.detail}")
    ok = report(list(results.values()), exceptions, files_root)
    print(f"\n{len(results)} files, {caller.count} runs, {time.monotonic() - started:.0f} s, load {os.getloadavg()[0]:.1f}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
