// The downloadable model's size as the texts show it.

/** Whole megabytes, rounded to the nearest (84 for the current model). */
export function modelSizeMb(sizeBytes: number): number {
  return Math.round(sizeBytes / 1024 / 1024);
}
