// "Appearance & updates": light or dark, the updates of Tamsel and Claude
// Code, and what this application is. Seven quick clicks on the version turn
// developer mode on or off.

import { useEffect, useId, useRef, useState } from "react";
import { appVersion, FALLBACK_APP_VERSION } from "../../core/bridge";
import { useIsHosted } from "../../core/deployment";
import { useChatStore } from "../../core/store";
import type { Appearance } from "../../core/store/types";
import { ClaudeCodeBlock } from "../../system/ClaudeCodeBlock";
import { TamselUpdates } from "../../system/TamselUpdates";
import { showToast } from "../common/Toast";
import { createClickRun } from "./versionClicks";
import { Section } from "./widgets";

const APPEARANCES: ReadonlyArray<{ value: Appearance; label: string }> = [
  { value: "system", label: "Match system" },
  { value: "vulcan", label: "Vulcan" },
  { value: "day", label: "Day" },
];

function useAppVersion(): string {
  const [version, setVersion] = useState(FALLBACK_APP_VERSION);
  useEffect(() => {
    let alive = true;
    void appVersion().then((v) => alive && setVersion(v));
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

export function SystemTab() {
  const hosted = useIsHosted();
  const appearance = useChatStore((s) => s.appearance);
  const version = useAppVersion();
  const clickRun = useRef(createClickRun());
  const name = useId();

  const onVersionClick = () => {
    if (!clickRun.current()) return;
    const s = useChatStore.getState();
    const on = !s.devMode;
    s.setDevMode(on);
    showToast(on ? "Developer mode enabled" : "Developer mode disabled");
  };

  return (
    <div className="st-panel" data-system-tab>
      <Section title="Appearance" role="appearance">
        <div className="st-radios" role="radiogroup" aria-label="Appearance">
          {APPEARANCES.map((a) => (
            <label key={a.value} className={`st-radio${appearance === a.value ? " is-on" : ""}`} data-appearance-choice={a.value}>
              <input
                type="radio"
                name={name}
                value={a.value}
                checked={appearance === a.value}
                onChange={() => useChatStore.getState().setAppearance(a.value)}
              />
              <span>{a.label}</span>
            </label>
          ))}
        </div>
        <p className="st-hint">Match system follows your computer's light or dark setting.</p>
      </Section>

      {!hosted && (
        <Section title="Updates" role="updates">
          <TamselUpdates />
          <ClaudeCodeBlock />
        </Section>
      )}

      <Section title="About" role="about">
        <p className="st-about">
          <strong>Tamsel</strong>
          {hosted ? ". AI agents that run in your Tamsel Cloud workspace." : ". An AI agent desktop app that runs on your computer."}
        </p>
        <p className="st-about">
          Version{" "}
          <button type="button" className="st-version" onClick={onVersionClick} data-app-version>
            {version}
          </button>
        </p>
        <p className="st-hint">
          {hosted
            ? "This is Tamsel in your browser, built with React. It talks to your workspace in Tamsel Cloud."
            : "Tamsel is an AI agent desktop app that runs on your computer, built with GTK, WebKitGTK and React. It talks to a background service on your machine."}
        </p>
      </Section>
    </div>
  );
}
