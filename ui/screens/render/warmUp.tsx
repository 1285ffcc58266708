// Code a window runs for the first time runs slowly: its functions are compiled when first
// called, and the engine has no optimised copies of them yet. A chat's first message would pay
// for all of that on the key press that sends it, so a second after the main screen is up, the
// message views are drawn once, off the page, and thrown away.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { Message } from "../../core/store/types";
import { MessageView } from "./MessageView";

const at = new Date(0);
const SAMPLES: Message[] = [
  { id: "warm-user", role: "user", content: "A first **message**, with `code`.", timestamp: at },
  { id: "warm-reply", role: "assistant", content: "", streamPreview: "A reply\n\nas it streams", streaming: true, timestamp: at },
  { id: "warm-done", role: "assistant", content: "A finished reply.\n\n- with a list\n- and a [link](https://example.com)", timestamp: at },
];

/** How long after the main screen shows the warm-up waits, past its start-up work. */
export const WARM_UP_AFTER_MS = 1000;

let warmed = false;

/** Draws the message views once into a detached element; later calls do nothing. */
export function warmUpMessageViews(): void {
  if (warmed) return;
  warmed = true;
  const root = createRoot(document.createElement("div"));
  flushSync(() => root.render(<>{SAMPLES.map((m) => <MessageView key={m.id} message={m} agent={null} />)}</>));
  root.unmount();
}
