/** The text of a failure as the user sees it: the back end's own text, or an exception's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
