// The EXIF panel body: the current image's shooting details as label and value rows. The
// previous image's table stays until the new answer arrives; late answers are dropped.

import { useState } from "react";
import { readExif, type ExifRow } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { useShownPath } from "../../stores/mainStore";
import "./exif.css";
import { useLoader } from "../../lib/useLoader";

interface ExifState {
  path: string | null;
  rows: readonly ExifRow[];
  failed: boolean;
  /** The path whose answer (or failure) is held. */
  answered: string | null;
}

export function ExifPanel() {
  const { t } = useI18n();
  const current = useShownPath();
  const [state, setState] = useState<ExifState>({ path: null, rows: [], failed: false, answered: null });

  useLoader(current === null ? null : () => readExif(current), [current], {
    onStart: () => setState(current === null ? { path: null, rows: [], failed: false, answered: null } : (s) => ({ ...s, path: current })),
    onAnswer: (rows) => setState({ path: current, rows, failed: false, answered: current }),
    onFailure: () => setState({ path: current, rows: [], failed: true, answered: current }),
  });

  let body;
  if (current === null) body = <p className="p-exif-panel__note">{t("common.unselected")}</p>;
  else if (state.failed) body = <p className="p-exif-panel__note">{t("exif.empty")}</p>;
  else if (state.rows.length === 0)
    // An answer without any of the details reads as no data rather than as loading forever.
    body = <p className="p-exif-panel__note">{state.answered === current ? t("exif.empty") : t("common.loading")}</p>;
  else
    body = (
      <table className="p-exif-panel__table">
        <tbody>
          {state.rows.map((row, i) => (
            <tr key={i} className="p-exif-panel__row">
              <th className="p-exif-panel__label">{row.label}</th>
              <td className="p-exif-panel__value" title={row.value}>
                {row.value}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  return (
    <section className="p-exif-panel">
      <div className="p-exif-panel__body">{body}</div>
    </section>
  );
}
