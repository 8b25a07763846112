// One step that a dialog or tab runs for the user: its flag is on while the step runs, the last
// failure is cleared as it starts, and a failure becomes the text the screen shows.

import { errorText } from "./errorText";

export interface StepState {
  setRunning(on: boolean): void;
  setError(text: string | null): void;
}

export async function runStep({ setRunning, setError }: StepState, step: () => Promise<void>): Promise<void> {
  setRunning(true);
  setError(null);
  try {
    await step();
  } catch (failure) {
    setError(errorText(failure));
  } finally {
    setRunning(false);
  }
}
