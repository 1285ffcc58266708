// Where the application's own update flow shows in "Updates". The flow itself
// (check, download, restart to update) arrives with its own panel here.

export function TamselUpdates() {
  return (
    <div className="sys-block" data-tamsel-updates>
      <h4 className="sys-block-title">Tamsel</h4>
      <p className="st-later">Coming in a later version.</p>
    </div>
  );
}
