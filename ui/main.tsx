import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// Placeholder root until the screens land: shows that the embedded interface loaded.
function App() {
  return (
    <main data-app-root style={{ fontFamily: "sans-serif", color: "#eee", background: "#17131A", minHeight: "100vh", padding: 24 }}>
      <h1>Tamsel</h1>
      <p>Starting…</p>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
