// The boundary around rendered messages that catches every link click, so the
// main window never navigates away from the interface: web and mail links
// open outside the application, an anchor scrolls within the same message,
// anything else does nothing.

import { useCallback, type HTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { openExternalUrl } from "../../core/bridge";
import { linkClickAction } from "./linkPolicy";
import { scrollToFragment } from "./Markdown";
import { tagged } from "../../core/log";

const log = tagged("RenderedContent");

export function handleRenderedLinkClick(event: MouseEvent<HTMLElement>): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.("a");
  if (!anchor || !event.currentTarget.contains(anchor)) return;
  event.preventDefault();
  if (event.type === "auxclick") return;
  const action = linkClickAction(anchor.getAttribute("href"));
  if (action.kind === "external") {
    void openExternalUrl(action.url).then((ok) => {
      if (!ok) log.warn("could not open", action.url);
    });
  } else if (action.kind === "fragment") {
    const root = (anchor.closest("[data-message-root]") as HTMLElement | null) ?? event.currentTarget;
    scrollToFragment(root, action.id);
  }
}

export function RenderedContent({ children, ...rest }: { children: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  const onClick = useCallback((e: MouseEvent<HTMLDivElement>) => handleRenderedLinkClick(e), []);
  return (
    <div {...rest} onClickCapture={onClick} onAuxClickCapture={onClick}>
      {children}
    </div>
  );
}
