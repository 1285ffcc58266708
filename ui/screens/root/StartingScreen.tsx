// What the window shows while Tamsel starts: one quiet line. The main screen
// shows it too while its frame waits for real states (`continued`: the line is
// already there, so it does not fade in a second time).

export function StartingScreen({ continued = false }: { continued?: boolean }) {
  return (
    <div className="root-loading" data-root-loading>
      <span className={`root-loading-text${continued ? " is-continued" : ""}`}>Starting Tamsel…</span>
    </div>
  );
}
