/**
 * The text of a failure as the user sees it: the back end's own text, an exception's message,
 * else the failure's JSON form.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
