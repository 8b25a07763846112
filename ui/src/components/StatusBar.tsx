import type { ReactNode } from "react";
import { useI18n } from "../i18n/useI18n";
import { editTargets, shownIndex, shownPath, useMainStore } from "../stores/mainStore";
import { useProgressStore, type ProgressState } from "../stores/progressStore";
import { SaveFailureNotice } from "./StatusBarNotice";

export type TaskStage = "scan" | "metadata" | "takenAt" | "sort" | "modelDownload" | "grouping" | "focus" | "sidecar";

export interface StatusTask {
  stage: TaskStage;
  completed: number;
  total: number | null;
}

/** The running tasks in the order the status bar lists them. */
export function statusTasks(p: ProgressState): StatusTask[] {
  const tasks: StatusTask[] = [];
  if (p.scan) tasks.push({ stage: p.scan.stage, completed: p.scan.completed, total: p.scan.total });
  if (p.modelDownloadPercent !== null) tasks.push({ stage: "modelDownload", completed: p.modelDownloadPercent, total: 100 });
  if (p.grouping) tasks.push({ stage: "grouping", completed: p.groupingPercent, total: 100 });
  if (p.focus) tasks.push({ stage: "focus", completed: p.focus.completed, total: p.focus.total });
  if (p.metadata) tasks.push({ stage: "sidecar", completed: p.metadata.completed, total: p.metadata.total });
  return tasks;
}

export function taskCount(task: StatusTask): string | null {
  if (task.total === null || !(task.total > 0)) return null;
  return task.stage === "grouping" || task.stage === "modelDownload"
    ? `${task.completed}%`
    : `${task.completed} / ${task.total}`;
}

function TaskItem({ task }: { task: StatusTask }) {
  const { t } = useI18n();
  const label = t(`loading.${task.stage}`);
  const known = task.total !== null && task.total > 0;
  const count = taskCount(task);
  return (
    <span className="p-status-bar__task">
      <span className="p-status-bar__task-label">{label}</span>
      <progress
        className="p-status-bar__progress"
        aria-label={label}
        max={known ? task.total! : 1}
        {...(known ? { value: task.completed } : {})}
      />
      {count !== null && <span className="p-status-bar__count">{count}</span>}
    </span>
  );
}

export function StatusBar({ notification }: { notification?: ReactNode }) {
  const { t } = useI18n();
  // The position of the image the viewer shows, in the whole listing; none when the filter shows nothing.
  const total = useMainStore((s) => s.paths.length);
  const position = useMainStore(shownIndex);
  const checkedCount = useMainStore((s) => s.checkedPaths.size);
  const targetCount = useMainStore((s) => {
    const shown = shownPath(s);
    return s.checkedPaths.size > 1 && shown !== null ? editTargets(s, shown).length : null;
  });
  const progress = useProgressStore((s) => s);
  const tasks = statusTasks(progress);

  return (
    <footer className="p-status-bar">
      {notification}
      <span className="p-status-bar__position">
        {total > 0 && position >= 0 ? `${position + 1} / ${total} 枚` : "画像なし"}
      </span>
      {checkedCount > 0 && <span className="p-status-bar__checked">{`選択中: ${checkedCount} 枚`}</span>}
      {targetCount !== null && (
        <span className="p-status-bar__targets" title={t("metadata.undoHint")}>
          {t("metadata.targetCount", { count: targetCount })}
        </span>
      )}
      <SaveFailureNotice />
      {tasks.length > 0 && (
        <span className="p-status-bar__tasks" role="status">
          {tasks.map((task) => (
            <TaskItem key={task.stage} task={task} />
          ))}
        </span>
      )}
    </footer>
  );
}
