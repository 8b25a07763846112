import { useState } from "react";
import { checkExportSupport } from "../../api/commands";
import { errorText } from "../../lib/errorText";
import type { SupportState } from "./exportSettings";
import { useLoader } from "../../lib/useLoader";

/** Asks the back end once per set of paths which formats the images allow. */
export function useExportSupport(paths: readonly string[]): SupportState {
  const [state, setState] = useState<SupportState>({ kind: "checking" });
  const key = paths.join("\n");
  useLoader(() => checkExportSupport([...paths]), [key], {
    onStart: () => setState({ kind: "checking" }),
    onAnswer: (support) => setState({ kind: "ready", support }),
    onFailure: (error) => setState({ kind: "failed", message: errorText(error) }),
  });
  return state;
}
