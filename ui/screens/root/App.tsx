// The page routes of the exported application.

import { lazy, Suspense, useEffect } from "react";
import { RootScreen } from "./RootScreen";

// The gallery of beings is a design page: loaded only when visited.
const BeingsPage = lazy(() => import("../avatar/BeingsPage"));

/** A location path as a route: without "index.html" and without a trailing "/". */
export function routeOf(pathname: string): string {
  let p = pathname.replace(/\/index\.html$/, "/");
  if (p.length > 1) p = p.replace(/\/+$/, "");
  return p === "" ? "/" : p;
}

function Notice({ text, attr }: { text: string; attr: string }) {
  return (
    <main className="route-notice" {...{ [attr]: "" }}>
      <p>{text}</p>
    </main>
  );
}

function SkillsRedirect() {
  useEffect(() => {
    window.location.replace("/home/");
  }, []);
  return <Notice text="Skills are now in Settings → Skills. Redirecting…" attr="data-route-redirect" />;
}

export function App({ pathname = window.location.pathname }: { pathname?: string }) {
  switch (routeOf(pathname)) {
    case "/":
    case "/home":
      return <RootScreen />;
    case "/skills":
      return <SkillsRedirect />;
    case "/beings":
      return (
        <Suspense fallback={null}>
          <BeingsPage />
        </Suspense>
      );
    case "/chat-gallery":
      return <Notice text="Not available in this build." attr="data-route-unavailable" />;
    default:
      return <Notice text="404: This page could not be found." attr="data-route-not-found" />;
  }
}
