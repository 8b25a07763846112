// The three logarithmic curves of a histogram as SVG paths in a 256 × 64 box.

import type { Histogram } from "../../api/commands";

export const HISTOGRAM_WIDTH = 256;
export const HISTOGRAM_HEIGHT = 64;

/** ln(1 + the largest count of the inner bins 1..254 of all channels), at least 1. */
export function histogramScale(data: Histogram): number {
  let m = 0;
  for (const channel of [data.r, data.g, data.b]) {
    for (let i = 1; i <= 254 && i < channel.length; i++) m = Math.max(m, channel[i] ?? 0);
  }
  return Math.max(1, Math.log(1 + m));
}

/** One closed path from the bottom left along every bin to the bottom right. */
export function channelPath(counts: readonly number[], scale: number): string {
  const parts = [`M0 ${HISTOGRAM_HEIGHT}`];
  for (let i = 0; i < 256; i++) {
    const y = HISTOGRAM_HEIGHT - (Math.log((counts[i] ?? 0) + 1) / scale) * HISTOGRAM_HEIGHT;
    parts.push(`L${i} ${y.toFixed(1)}`);
  }
  parts.push(`L255 ${HISTOGRAM_HEIGHT}`, "Z");
  return parts.join(" ");
}

export function histogramPaths(data: Histogram): { r: string; g: string; b: string } {
  const scale = histogramScale(data);
  return { r: channelPath(data.r, scale), g: channelPath(data.g, scale), b: channelPath(data.b, scale) };
}
