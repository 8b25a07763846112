// Files the tests need, made by code.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA PNG of one colour. */
export function writePng(file, width, height, [r, g, b, a]) {
  const row = Buffer.alloc(1 + width * 4);
  for (let x = 0; x < width; x++) row.set([r, g, b, a], 1 + x * 4);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return writePngChunks(file, header, raw);
}

/** A black-and-white RGB PNG checkerboard of `cell`-pixel squares: a sharp picture. */
export function writeCheckerPng(file, width, height, cell = 4) {
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; x++) {
      const value = (Math.floor(x / cell) + Math.floor(y / cell)) % 2 ? 255 : 0;
      raw.fill(value, row + 1 + x * 3, row + 4 + x * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return writePngChunks(file, header, raw);
}

function writePngChunks(file, header, raw) {
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, png);
  return file;
}

/** Raw 8-bit RGB pixels in four coloured quadrants (top left red, top right green, bottom left blue,
 *  bottom right white), so that a turned or mirrored picture shows. */
export function quadrantPixels(width, height) {
  const colours = [
    [200, 40, 40],
    [40, 170, 60],
    [40, 70, 200],
    [235, 235, 235],
  ];
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const colour = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      pixels.set(colour, (y * width + x) * 3);
    }
  return pixels;
}

/** An Exif APP1 segment holding only an Orientation. */
function exifOrientationSegment(orientation) {
  const tiff = Buffer.alloc(26);
  tiff.write("II", 0, "latin1");
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x0112, 10);
  tiff.writeUInt16LE(3, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt16LE(orientation, 18);
  tiff.writeUInt32LE(0, 22);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

/** JPEG bytes of the quadrant picture (stored size), through cjpeg; with an EXIF orientation when given. */
export function jpegBytes(width, height, { orientation = 0, quality = 85 } = {}) {
  const ppm = Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`, "latin1"), quadrantPixels(width, height)]);
  const made = spawnSync("cjpeg", ["-quality", String(quality)], { input: ppm, maxBuffer: 1 << 28 });
  if (made.status !== 0) throw new Error(`cjpeg failed: ${made.stderr}`);
  const jpeg = made.stdout;
  if (!orientation) return jpeg;
  return Buffer.concat([jpeg.subarray(0, 2), exifOrientationSegment(orientation), jpeg.subarray(2)]);
}

export function writeJpeg(file, width, height, options) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, jpegBytes(width, height, options));
  return file;
}

/** The header and single IFD of a little-endian TIFF with these entries ([tag, SHORT 3 or LONG 4, values]);
 *  values longer than four bytes follow the IFD. */
function tiffHeader(entries) {
  const sizes = { 3: 2, 4: 4 };
  const ifdSize = 2 + entries.length * 12 + 4;
  let dataOffset = 8 + ifdSize;
  const extra = [];
  const ifd = Buffer.alloc(ifdSize);
  ifd.writeUInt16LE(entries.length, 0);
  entries
    .sort((a, b) => a[0] - b[0])
    .forEach(([tag, type, values], i) => {
      const at = 2 + i * 12;
      ifd.writeUInt16LE(tag, at);
      ifd.writeUInt16LE(type, at + 2);
      ifd.writeUInt32LE(values.length, at + 4);
      const bytes = Buffer.alloc(values.length * sizes[type]);
      values.forEach((v, k) => (type === 3 ? bytes.writeUInt16LE(v, k * 2) : bytes.writeUInt32LE(v, k * 4)));
      if (bytes.length <= 4) bytes.copy(ifd, at + 8);
      else {
        ifd.writeUInt32LE(dataOffset, at + 8);
        extra.push(bytes);
        dataOffset += bytes.length;
      }
    });
  return Buffer.concat([Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0]), ifd, ...extra]);
}

/** An uncompressed RGB TIFF of the quadrant picture. */
export function writeTiff(file, width, height) {
  const pixels = quadrantPixels(width, height);
  // The pixel strip's offset depends on the header's length, which does not depend on the offset.
  const entries = (offset) => [
    [256, 4, [width]],
    [257, 4, [height]],
    [258, 3, [8, 8, 8]],
    [259, 3, [1]],
    [262, 3, [2]],
    [273, 4, [offset]],
    [277, 3, [3]],
    [278, 4, [height]],
    [279, 4, [pixels.length]],
  ];
  const length = tiffHeader(entries(0)).length;
  const tiff = Buffer.concat([tiffHeader(entries(length)), pixels]);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, tiff);
  return file;
}

/** A camera RAW stand-in: a TIFF-structured file (with the orientation in its first IFD) that carries a
 *  full-size JPEG preview, which is all the display road reads of a RAW file with a usable preview. */
export function writeRawWithPreview(file, width, height, { orientation = 1 } = {}) {
  const preview = jpegBytes(width, height);
  const entries = [
    [254, 4, [1]],
    [256, 4, [160]],
    [257, 4, [120]],
    [274, 3, [orientation]],
  ];
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([tiffHeader(entries), preview]));
  return file;
}
