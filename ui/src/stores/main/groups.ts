// The similar groups, which bring their members together in the listing, and the focus warnings.

import { EMPTY_MAP, entriesOf, toMap, type MainActions, type StoreTools } from "./state";

function regroupOrder(paths: readonly string[], groups: readonly (readonly string[])[], groupOf: ReadonlyMap<string, number>) {
  const emitted = new Set<number>();
  const order: string[] = [];
  for (const path of paths) {
    const group = groupOf.get(path);
    if (group === undefined) order.push(path);
    else if (!emitted.has(group)) {
      emitted.add(group);
      order.push(...groups[group]);
    }
  }
  return order;
}

type GroupActions = Pick<
  MainActions,
  "applySimilarGroups" | "clearSimilarGroups" | "setFocusWarnings" | "mergeFocusWarnings"
>;

export function groupActions({ set, update }: StoreTools): GroupActions {
  return {
    applySimilarGroups: (groups) =>
      update((s) => {
        const listed = new Set(s.paths);
        const placed = new Set<string>();
        const kept: string[][] = [];
        for (const group of groups) {
          // A path belongs to its first group only, so a stray duplicate cannot empty a group.
          const members = group.filter((path) => listed.has(path) && !placed.has(path) && (placed.add(path), true));
          if (members.length >= 2) kept.push(members);
        }
        if (kept.length === 0) return { similarGroupByPath: EMPTY_MAP };
        const groupOf = new Map<string, number>();
        kept.forEach((members, index) => members.forEach((path) => groupOf.set(path, index)));
        const paths = regroupOrder(s.paths, kept, groupOf);
        const current = s.paths[s.currentIndex];
        return { similarGroupByPath: groupOf, paths, currentIndex: Math.max(0, paths.indexOf(current)) };
      }),
    clearSimilarGroups: () =>
      update((s) => (s.similarGroupByPath.size === 0 ? null : { similarGroupByPath: EMPTY_MAP })),
    setFocusWarnings: (warnings) => set({ focusWarningByPath: toMap(warnings) }),
    mergeFocusWarnings: (warnings) =>
      update((s) => {
        const next = new Map(s.focusWarningByPath);
        for (const [path, value] of entriesOf(warnings)) next.set(path, value);
        return { focusWarningByPath: next };
      }),
  };
}
