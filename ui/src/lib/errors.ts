// The text shown for a failure: command errors arrive as their own text, delivery errors
// and thrown exceptions carry a `message`.
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && 'message' in error && typeof error.message === 'string') {
    return error.message;
  }
  return String(error);
}
