// The ChatGPT and Gemini accounts, in "AI providers", in onboarding and in
// "New agent". The daemon signs in and keeps the credentials; a section shows
// the account, starts, cancels or adopts a sign-in, and tells the deployment
// state whether the engine can be used.

import { useId, useState } from "react";
import { parseGeminiLimit } from "../core/agentCreation";
import { api } from "../core/api";
import { codexView, engineReport, type CodexButton, type EngineKind, type EngineRecord } from "../core/accounts/engineAccount";
import { createEngineSession, type EngineSession, type EngineSnapshot } from "../core/accounts/engineSession";
import { useOpenSession } from "../core/accounts/useOpenSession";
import { ANTIGRAVITY_DOCS_URL } from "../core/accounts/urls";
import { openExternalUrl } from "../core/bridge";
import { reportEngine } from "../core/deployment";
import { Section } from "../screens/settings/widgets";
import { SimulatedTag } from "./Simulated";
import "./accounts.css";

function useEngineSession(kind: EngineKind, load: () => Promise<unknown>): [EngineSnapshot, EngineSession] {
  const [snapshot, setSnapshot] = useState<EngineSnapshot>({ record: null, busy: false, error: null });
  const session = useOpenSession(() =>
    createEngineSession({
      kind,
      load,
      report: (record) => reportEngine(kind, (previous) => engineReport(kind, previous, record)),
      onChange: setSnapshot,
    }),
  );
  return [snapshot, session];
}

function Problems({ error, recordError }: { error: string | null; recordError: string | null | undefined }) {
  return (
    <>
      {error && (
        <p className="st-status is-error" role="alert" data-account-error>
          {error}
        </p>
      )}
      {recordError && (
        <p className="st-status is-warn" data-account-problem>
          {recordError}
        </p>
      )}
    </>
  );
}

const CODEX_LABELS: Record<CodexButton, string> = {
  adopt: "Use this ChatGPT account",
  cancel: "Cancel sign-in",
  connect: "Connect ChatGPT",
  reconnect: "Reconnect ChatGPT",
  "sign-out": "Sign out of ChatGPT",
  continue: "Continue with ChatGPT",
};

export function CodexSection({ onReady }: { onReady?: () => void }) {
  const [{ record, busy, error }, session] = useEngineSession("codex", api.getCodexAccount);
  const [openError, setOpenError] = useState<string | null>(null);
  const [checkingTool, setCheckingTool] = useState(false);
  const view = record ? codexView(record, onReady !== undefined) : null;

  const run = (button: CodexButton, r: EngineRecord) => {
    setOpenError(null);
    switch (button) {
      case "adopt":
        return session.act(
          () => api.adoptCodexLogin(r.attemptId!),
          (after) => after.connected && onReady?.(),
        );
      case "cancel":
        return session.act(() => api.cancelCodexLogin(r.attemptId!));
      case "connect":
      case "reconnect":
        return session.act(() => api.startCodexLogin());
      case "sign-out":
        return session.act(() => api.logoutCodex());
      case "continue":
        onReady?.();
    }
  };

  return (
    <Section title="ChatGPT account" role="chatgpt-account">
      <p className="st-hint">
        Use your ChatGPT plan for agents that select ChatGPT. This connection belongs to Tamsel and is separate from your Claude account.
      </p>
      <Problems error={openError ?? error} recordError={record?.error} />
      {!record || !view ? (
        <p className="sys-muted">Checking connection…</p>
      ) : (
        <div className="sys-account" data-account-state={record.connected ? "connected" : "signed-out"} data-sign-in-state={record.state ?? "none"}>
          {record.available && (
            <p className="sys-account-line" data-account-status>
              {record.connected ? "ChatGPT connected." : "ChatGPT is not connected."}
              {record.simulated && <SimulatedTag />}
            </p>
          )}
          {record.cli && (
            <div className="sys-account-tool" data-codex-tool={record.cli.state ?? "unknown"}>
              {view.toolLine && (
                <p className="sys-account-mono">
                  {view.toolLine}
                  {record.simulated && <SimulatedTag />}
                </p>
              )}
              {view.toolNote && <p className="st-hint">{view.toolNote}</p>}
              {view.toolButton && (
                <button
                  type="button"
                  className="btn btn-sm"
                  disabled={busy}
                  onClick={() => {
                    setCheckingTool(true);
                    void session.act(() => api.installCodex()).finally(() => setCheckingTool(false));
                  }}
                  data-codex-install
                >
                  {checkingTool && <span className="spinner" />}
                  {checkingTool ? "Checking Codex…" : view.toolButton}
                </button>
              )}
              {record.installMessage && <p className="st-hint">{record.installMessage}</p>}
            </div>
          )}
          {view.signIn?.kind === "rejected" && (
            <p className="st-status is-error" role="alert" data-sign-in-rejected>
              Invalid sign-in address. Cancel and start again.
            </p>
          )}
          {view.signIn?.kind === "played" && (
            <p className="st-hint" data-sign-in-played>
              Simulated sign-in: there is no ChatGPT page to open. It finishes by itself in a few seconds.
            </p>
          )}
          {view.signIn?.kind === "open" && (
            <div className="st-row">
              <button
                type="button"
                className="btn btn-sm btn-primary"
                disabled={busy}
                onClick={() => {
                  const url = view.signIn?.kind === "open" ? view.signIn.url : null;
                  if (url)
                    void openExternalUrl(url).then((opened) => !opened && setOpenError("Could not open your browser. Try opening sign-in again."));
                }}
                data-sign-in-open
              >
                Open ChatGPT sign-in
              </button>
            </div>
          )}
          {view.waiting && (
            <p className="sys-muted" role="status">
              <span className="spinner" /> Waiting for sign-in…
            </p>
          )}
          {view.buttons.length > 0 && (
            <div className="st-row">
              {view.buttons.map((b) => (
                <button
                  key={b}
                  type="button"
                  className={`btn btn-sm${b === "adopt" || b === "connect" || b === "continue" ? " btn-primary" : ""}`}
                  disabled={busy}
                  onClick={() => void run(b, record)}
                  data-codex-action={b}
                >
                  {CODEX_LABELS[b]}
                </button>
              ))}
            </div>
          )}
          {record.cleanupPending && <p className="st-hint">Your earlier connection will be removed when its current work finishes.</p>}
        </div>
      )}
    </Section>
  );
}

export const GEMINI_SIGN_OUT_QUESTION = "Sign out of Google for all Gemini agents in Tamsel? They will need a new connection before replying.";
const GEMINI_STEP_TEXT: Record<string, string> = {
  starting: "Starting Google sign-in…",
  waiting: "Complete Google sign-in in your browser. Antigravity opens the official sign-in page.",
  verifying: "Checking your Google sign-in…",
};

export function GeminiSection({
  onReady,
  confirm = (question) => window.confirm(question),
}: {
  /** Given the context limit the user confirmed. */
  onReady?: (contextLimit: number) => void;
  confirm?: (question: string) => boolean;
}) {
  const [{ record, busy, error }, session] = useEngineSession("gemini", api.getGeminiAccount);
  const [limit, setLimit] = useState("1048576");
  const limitId = useId();
  const stepping = record?.state === "starting" || record?.state === "waiting" || record?.state === "verifying";
  const parsedLimit = /^\d+$/.test(limit) ? parseGeminiLimit(limit) : null;

  return (
    <Section title="Gemini subscription" role="gemini-account">
      <p className="st-hint">
        Use your Google account through Antigravity on this computer. Google determines your plan's available models and limits. API-key voice
        transcription is configured separately.
      </p>
      <p className="st-status is-warn">
        Terminal commands are unavailable whenever file restrictions apply, including the default skill protections. File and MCP tools remain
        available.
      </p>
      <Problems error={error} recordError={record?.error} />
      {!record ? (
        <p className="sys-muted">Checking Gemini…</p>
      ) : (
        <div className="sys-account" data-account-state={record.connected ? "connected" : "signed-out"} data-sign-in-state={record.state ?? "none"}>
          {record.available && record.installed === false && (
            <p>
              <a
                href={ANTIGRAVITY_DOCS_URL}
                onClick={(e) => {
                  e.preventDefault();
                  void openExternalUrl(ANTIGRAVITY_DOCS_URL);
                }}
              >
                Install Antigravity CLI
              </a>
            </p>
          )}
          {record.available && record.installed !== false && (
            <>
              <p className="sys-account-line" data-account-status>
                {record.connected ? "Google account connected." : "Google account is not connected."}
                {record.simulated && <SimulatedTag />}
              </p>
              {record.tier && <p className="st-hint">{record.tier}</p>}
              {stepping ? (
                <>
                  <p className="sys-muted" role="status">
                    <span className="spinner" />{" "}
                    {record.simulated && record.state === "waiting"
                      ? "Simulated sign-in: no Google page opens. It finishes by itself in a few seconds."
                      : GEMINI_STEP_TEXT[record.state!]}
                  </p>
                  {record.attemptId && (
                    <div className="st-row">
                      <button
                        type="button"
                        className="btn btn-sm"
                        disabled={busy}
                        onClick={() => void session.act(() => api.cancelGeminiLogin(record.attemptId!))}
                        data-gemini-action="cancel"
                      >
                        Cancel sign-in
                      </button>
                    </div>
                  )}
                </>
              ) : (
                <div className="st-row">
                  {record.connected ? (
                    <button
                      type="button"
                      className="btn btn-sm"
                      disabled={busy}
                      onClick={() => {
                        if (confirm(GEMINI_SIGN_OUT_QUESTION)) void session.act(() => api.logoutGemini());
                      }}
                      data-gemini-action="sign-out"
                    >
                      Sign out of Google
                    </button>
                  ) : (
                    <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void session.act(() => api.startGeminiLogin())} data-gemini-action="connect">
                      Connect Google account
                    </button>
                  )}
                </div>
              )}
              {record.connected && onReady && (
                <div className="st-field" data-gemini-limit>
                  <label htmlFor={limitId} className="field-label">
                    Gemini context limit (tokens)
                  </label>
                  <input id={limitId} className="input sys-limit-input" inputMode="numeric" value={limit} onChange={(e) => setLimit(e.target.value)} />
                  <p className="st-hint">1,048,576 was verified for Gemini 3.8 Flash. Check this limit if you choose another model.</p>
                  <div className="st-row">
                    <button
                      type="button"
                      className="btn btn-sm btn-primary"
                      disabled={parsedLimit === null || busy}
                      onClick={() => parsedLimit !== null && onReady(parsedLimit)}
                      data-gemini-action="continue"
                    >
                      Continue with Gemini
                    </button>
                  </div>
                </div>
              )}
            </>
          )}
        </div>
      )}
    </Section>
  );
}
