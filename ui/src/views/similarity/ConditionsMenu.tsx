// The grouping conditions menu of the top bar: the time window and the GPS radius passed to a
// grouping run. It stays open while its values are edited.

import { useI18n } from "../../i18n/useI18n";
import { MenuButton } from "../topbar/MenuButton";
import { metresFromInput, minutesFromInput, secondsFromInput, type GroupingConditions } from "./groupingRun";

/** A condition's check box with its name. */
function ConditionToggle(props: { name: string; on: boolean; disabled: boolean; onToggle: (on: boolean) => void }) {
  return (
    <label>
      <input type="checkbox" checked={props.on} disabled={props.disabled} onChange={(event) => props.onToggle(event.target.checked)} />{" "}
      {props.name}
    </label>
  );
}

/** A number of a condition followed by its unit, which also names the field. */
function NumberField(props: {
  unit: string;
  min: number;
  max: number;
  width: number;
  value: number;
  disabled: boolean;
  onInput: (text: string) => void;
}) {
  return (
    <>
      <input
        type="number"
        min={props.min}
        max={props.max}
        style={{ width: props.width }}
        aria-label={props.unit}
        value={props.value}
        disabled={props.disabled}
        onChange={(event) => props.onInput(event.target.value)}
      />{" "}
      {props.unit}
    </>
  );
}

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
            <ConditionToggle name={t("similar.exifTime")} on={conditions.timeOn} disabled={disabled} onToggle={(timeOn) => set({ timeOn })} />
            {conditions.timeOn && (
              <span>
                <NumberField
                  unit={t("similar.exifTimeUnit")}
                  min={0}
                  max={1440}
                  width={56}
                  value={conditions.minutes}
                  disabled={disabled}
                  onInput={(text) => set({ minutes: minutesFromInput(text) })}
                />{" "}
                <NumberField
                  unit={t("similar.exifTimeSecUnit")}
                  min={0}
                  max={59}
                  width={48}
                  value={conditions.seconds}
                  disabled={disabled}
                  onInput={(text) => set({ seconds: secondsFromInput(text) })}
                />
              </span>
            )}
          </div>
          <div className="p-top-bar__menu-item">
            <ConditionToggle
              name={t("similar.exifGps")}
              on={conditions.locationOn}
              disabled={disabled}
              onToggle={(locationOn) => set({ locationOn })}
            />
            {conditions.locationOn && (
              <span>
                <NumberField
                  unit={t("similar.exifGpsUnit")}
                  min={1}
                  max={50000}
                  width={72}
                  value={conditions.metres}
                  disabled={disabled}
                  onInput={(text) => set({ metres: metresFromInput(text) })}
                />
              </span>
            )}
          </div>
        </>
      )}
    </MenuButton>
  );
}
