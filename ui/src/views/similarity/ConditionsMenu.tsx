// The grouping conditions menu of the top bar: the time window and the GPS radius passed to a
// grouping run. It stays open while its values are edited.

import { useI18n } from "../../i18n/useI18n";
import { MenuButton } from "../topbar/MenuButton";
import { metresFromInput, minutesFromInput, secondsFromInput, type GroupingConditions } from "./groupingRun";

export function ConditionsMenu({
  conditions,
  onChange,
  disabled,
}: {
  conditions: GroupingConditions;
  onChange: (next: GroupingConditions) => void;
  disabled: boolean;
}) {
  const { t } = useI18n();
  const set = (patch: Partial<GroupingConditions>) => onChange({ ...conditions, ...patch });
  return (
    <MenuButton icon="⚙" label={t("top.groupConditions")} popup="dialog">
      {() => (
        <>
          <div className="p-top-bar__menu-heading">{t("top.groupConditions")}</div>
          <div className="p-top-bar__menu-item">
            <label>
              <input
                type="checkbox"
                checked={conditions.timeOn}
                disabled={disabled}
                onChange={(event) => set({ timeOn: event.target.checked })}
              />{" "}
              {t("similar.exifTime")}
            </label>
            {conditions.timeOn && (
              <span>
                <input
                  type="number"
                  min={0}
                  max={1440}
                  style={{ width: 56 }}
                  aria-label={t("similar.exifTimeUnit")}
                  value={conditions.minutes}
                  disabled={disabled}
                  onChange={(event) => set({ minutes: minutesFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifTimeUnit")}{" "}
                <input
                  type="number"
                  min={0}
                  max={59}
                  style={{ width: 48 }}
                  aria-label={t("similar.exifTimeSecUnit")}
                  value={conditions.seconds}
                  disabled={disabled}
                  onChange={(event) => set({ seconds: secondsFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifTimeSecUnit")}
              </span>
            )}
          </div>
          <div className="p-top-bar__menu-item">
            <label>
              <input
                type="checkbox"
                checked={conditions.locationOn}
                disabled={disabled}
                onChange={(event) => set({ locationOn: event.target.checked })}
              />{" "}
              {t("similar.exifGps")}
            </label>
            {conditions.locationOn && (
              <span>
                <input
                  type="number"
                  min={1}
                  max={50000}
                  style={{ width: 72 }}
                  aria-label={t("similar.exifGpsUnit")}
                  value={conditions.metres}
                  disabled={disabled}
                  onChange={(event) => set({ metres: metresFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifGpsUnit")}
              </span>
            )}
          </div>
        </>
      )}
    </MenuButton>
  );
}
