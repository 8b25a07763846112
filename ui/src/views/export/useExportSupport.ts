import { useEffect, useState } from "react";
import { checkExportSupport } from "../../api/commands";
import { errorText } from "../../lib/errorText";
import type { SupportState } from "./exportSettings";

/** Asks the back end once per set of paths which formats the images allow. */
export function useExportSupport(paths: readonly string[]): SupportState {
  const [state, setState] = useState<SupportState>({ kind: "checking" });
  const key = paths.join("\n");
  useEffect(() => {
    let live = true;
    setState({ kind: "checking" });
    checkExportSupport([...paths]).then(
      (support) => live && setState({ kind: "ready", support }),
      (error: unknown) => live && setState({ kind: "failed", message: errorText(error) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return state;
}
