// The main window's focus evaluation service: a new run whenever the listing, the scan state or
// the user's request changes, the previous one interrupted.

import { useEffect } from "react";
import { flushFocusCache, getFocusWarnings } from "../../api/commands";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { progressStore, useProgressStore } from "../../stores/progressStore";
import { createRequestQueue, startFocusRun } from "./focusRun";

const enqueue = createRequestQueue();

export function useFocusEvaluation(): void {
  const paths = useMainStore((s) => s.paths);
  const scanning = useProgressStore((s) => s.scan !== null);
  const requested = useProgressStore((s) => s.focusRequested);

  useEffect(() => {
    if (scanning || paths.length === 0) return;
    const run = startFocusRun(paths, requested, {
      getWarnings: getFocusWarnings,
      flush: flushFocusCache,
      main: mainStore,
      progress: progressStore,
      enqueue,
    });
    return () => run.interrupt();
  }, [paths, scanning, requested]);
}
