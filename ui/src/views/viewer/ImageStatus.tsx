// What a picture of the viewer or the compare window says over itself: that new develop settings
// are being applied, and why it cannot be shown.

export function ImageStatus({ block, busy, error }: { block: string; busy: boolean; error: string | null }) {
  return (
    <>
      {busy && (
        <div className={`${block}__status`} role="status">
          現像設定を反映中…
        </div>
      )}
      {error && (
        <div className={`${block}__error`} role="alert">
          {error}
        </div>
      )}
    </>
  );
}
