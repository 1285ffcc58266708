// The end of a small add form: the reason it was refused, then "Save" (showing
// "Saving…" and disabled while the save runs) and "Cancel".

interface Props {
  error: string | null;
  saving: boolean;
  onSave: () => void;
  onCancel: () => void;
  /** The role attribute tests find the Save button by, such as "data-save-api-key". */
  saveAttr: `data-${string}`;
}

export function FormFooter({ error, saving, onSave, onCancel, saveAttr }: Props) {
  return (
    <>
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={saving} onClick={onSave} {...{ [saveAttr]: true }}>
          {saving ? "Saving…" : "Save"}
        </button>
        <button type="button" className="btn btn-sm btn-ghost" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </>
  );
}
