// "Operator bot": the Telegram bot that reaches the people who approve
// senders. Its token is stored as an application key (and cleared from the
// field only once it was taken); the people are saved by id.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText, isNotFoundError } from "../../../core/api";
import type { OperatorBot } from "../../../core/api/types";
import { parseOperatorIds, testMessageText } from "../../../core/settings/connections";
import type { PanelProps } from "../panels";
import { NotEnforced } from "../shared/NotEnforced";
import { Loading } from "../widgets";

export const START_CHECK_MS = 1_500;
export const START_CHECKS = 6;

type Bot = OperatorBot & { available?: boolean };

export function OperatorBotTab(_props: PanelProps) {
  const [bot, setBot] = useState<Bot | null>(null);
  const [missing, setMissing] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [token, setToken] = useState("");
  const [ids, setIds] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [testNote, setTestNote] = useState<{ text: string; error: boolean } | null>(null);
  const checks = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const adopt = (next: Bot) => {
    setBot(next);
    setIds((Array.isArray(next.user_ids) ? next.user_ids : []).join(", "));
  };

  useEffect(() => {
    alive.current = true;
    api.getOperatorBot().then(
      (b) => alive.current && adopt(b as Bot),
      (err: unknown) => {
        if (!alive.current) return;
        if (isNotFoundError(err)) setMissing(true);
        else setLoadError(errorText(err));
      },
    );
    return () => {
      alive.current = false;
      if (checks.current) clearTimeout(checks.current);
    };
  }, []);

  /** After a save: look again every 1.5 s, up to six times, until the bot runs or says what is wrong. */
  const watchStart = useCallback((left: number) => {
    checks.current = setTimeout(async () => {
      try {
        const next = (await api.getOperatorBot()) as Bot;
        // The tab may have closed while the answer was on its way: no state to set, no further look.
        if (!alive.current) return;
        setBot(next);
        if (!next.running && !next.error && left > 1) watchStart(left - 1);
      } catch {
        // The status line keeps what the save said.
      }
    }, START_CHECK_MS);
  }, []);

  const save = async () => {
    const parsed = parseOperatorIds(ids);
    if (!parsed.ok) {
      setStatus({ text: parsed.message, error: true });
      return;
    }
    setBusy(true);
    setStatus(null);
    try {
      if (token.trim() !== "") {
        await api.setSecret("TAMSEL_OPERATOR_BOT_TOKEN", token.trim());
        setToken("");
      }
      const next = (await api.setOperatorBot(parsed.ids)) as Bot;
      adopt(next);
      setStatus({ text: "Saved.", error: false });
      if (checks.current) clearTimeout(checks.current);
      if (!next.running && !next.error && next.token_set) watchStart(START_CHECKS);
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  const test = async () => {
    setTestNote(null);
    try {
      const reply = await api.testOperatorBot();
      setTestNote({ text: testMessageText(reply, bot?.user_ids.length ?? 0), error: false });
    } catch (err) {
      setTestNote({ text: errorText(err), error: true });
    }
  };

  if (missing || bot?.available === false) return <p className="st-muted">The operator bot isn't available on this installation.</p>;
  if (loadError) return <p className="st-status is-error">{loadError}</p>;
  if (!bot) return <Loading />;
  return (
    <div className="st-panel" data-operator-bot-tab>
      <p className="st-hint">
        It sends to the people listed below, for every agent. Agents with their own Telegram bot also send to their main human. Create the bot with @BotFather.
      </p>
      <NotEnforced setting="operator_bot" />
      <label className="st-field">
        <span className="field-label">
          Bot token <span className="st-muted">{bot.token_set ? "(set — leave empty to keep it)" : "(not set)"}</span>
        </span>
        <input className="input" type="password" autoComplete="off" value={token} onChange={(e) => setToken(e.target.value)} data-operator-token />
      </label>
      <label className="st-field">
        <span className="field-label">Telegram user IDs</span>
        <input className="input st-mono" value={ids} onChange={(e) => setIds(e.target.value)} data-operator-ids />
        <span className="st-hint">
          One or more, separated by commas. Everyone listed can link WhatsApp numbers and approve senders and groups, and each of them presses Start with the bot once.
        </span>
      </label>
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void save()} data-save-operator>
          {busy ? "Saving…" : "Save"}
        </button>
        {bot.running && (
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => void test()} data-test-operator>
            Send test message
          </button>
        )}
        <span className={`st-badge${bot.running ? " is-good" : ""}`} data-operator-state>
          {bot.running ? "Running" : "Stopped"}
        </span>
      </div>
      {bot.error && <p className="st-status is-error">{bot.error}</p>}
      {status && (
        <p className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
          {status.text}
        </p>
      )}
      {testNote && (
        <p className={`st-status ${testNote.error ? "is-error" : "is-saved"}`} role={testNote.error ? "alert" : "status"} data-operator-test-note>
          {testNote.text}
        </p>
      )}
    </div>
  );
}
