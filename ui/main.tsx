import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/chat.css";
import "./styles/message.css";
import "./styles/system.css";
import { App } from "./screens/root/App";
import { keepAnimationsOnBeat } from "./core/animationBeat";
import { watchWindowActivity } from "./core/windowActivity";

watchWindowActivity();
keepAnimationsOnBeat();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
