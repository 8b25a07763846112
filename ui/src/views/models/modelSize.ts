// The downloadable model's size as the texts show it, and a failure's text for the hint line.

/** Whole megabytes, rounded to the nearest (84 for the current model). */
export function modelSizeMb(sizeBytes: number): number {
  return Math.round(sizeBytes / 1024 / 1024);
}

export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
