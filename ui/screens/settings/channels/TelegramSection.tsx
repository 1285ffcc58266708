// Telegram: the switch, the bot token (in the agent's secret store), who may
// reach the bot, the home chat and what it shows. The form keeps the loaded
// values and the edited ones apart until "Save changes".

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../../../core/api";
import type { AgentConfig, TelegramStatus } from "../../../core/api/types";
import { AGENT_SECRET_KEYS, NO_OUTCOME, storedForAgent, yamlValueOf, type StoredSecret } from "../../../core/settings/agentSecrets";
import { getPath, setPaths } from "../../../core/settings/configDoc";
import type { SaveOutcome } from "../../../core/settings/saveChain";
import { checkHomeChat, checkId, readTelegram, telegramChanges, telegramStateLine, withListenOnly, type IdKind, type TelegramSettings } from "../../../core/settings/telegram";
import { RestartNotice } from "../RestartNotice";
import { AgentSecretField } from "../shared/AgentSecretField";
import { ChipInput } from "../shared/ChipInput";
import { usePoll } from "../shared/usePoll";
import type { AgentConfigState } from "../useAgentConfig";
import { Section, SwitchField } from "../widgets";

type ListField = "allowedUserIds" | "allowedChatIds" | "listenOnlyChatIds";

const LISTS: ReadonlyArray<{ field: ListField; kind: IdKind; label: string; listLabel: string; placeholder: string; hint: string }> = [
  { field: "allowedUserIds", kind: "user", label: "People who can message it", listLabel: "Allowed people", placeholder: "123456789", hint: "Message @userinfobot on Telegram to see your user id." },
  {
    field: "allowedChatIds",
    kind: "group",
    label: "Groups it answers in",
    listLabel: "Allowed groups",
    placeholder: "-1001234567890",
    hint: "Add the bot to the group first. Group ids are usually negative. A group or person it turned away is listed with its id under Turned away, below the agent's conversations.",
  },
  {
    field: "listenOnlyChatIds",
    kind: "group",
    label: "Groups it only listens to",
    listLabel: "Listen-only groups",
    placeholder: "-1001234567890",
    hint: "It reads these groups and never writes there: no replies, no typing, no error notices, no command answers. Adding a group here also adds it to Groups it answers in; removing it here leaves it there.",
  },
];

export const TELEGRAM_STATUS_POLL_MS = 3_000;
const WAITING_FOR_RESTART: SaveOutcome = { ...NO_OUTCOME, restartRequired: true };

/** The bot as it runs now, asked again every few seconds while the section is seen. */
function useTelegramStatus(agentId: string): [TelegramStatus | null, () => Promise<void>] {
  const [status, setStatus] = useState<TelegramStatus | null>(null);
  const serial = useRef(0);
  const load = useCallback(async () => {
    const mine = ++serial.current;
    try {
      const next = await api.getTelegramStatus(agentId);
      // A reply that comes back after a newer one was asked for is dropped.
      if (mine === serial.current) setStatus(next);
    } catch {
      if (mine === serial.current) setStatus(null);
    }
  }, [agentId]);
  useEffect(() => {
    void load();
  }, [load]);
  usePoll(load, TELEGRAM_STATUS_POLL_MS, { active: true });
  return [status, load];
}

type Typed = Record<ListField, string>;
const NOTHING_TYPED: Typed = { allowedUserIds: "", allowedChatIds: "", listenOnlyChatIds: "" };

/** Adds a typed id to its list (a listen-only group joins the answered groups too); an error message when it is not an id. */
function addTyped(form: TelegramSettings, field: ListField, kind: IdKind, raw: string): TelegramSettings | string {
  const check = checkId(raw, kind);
  if (!check.ok) return check.message;
  const next = { ...form, [field]: form[field].includes(check.id) ? form[field] : [...form[field], check.id] };
  return field === "listenOnlyChatIds" ? withListenOnly(next) : next;
}

interface Props {
  agentId: string;
  doc: AgentConfig;
  save: AgentConfigState["save"];
  stored: StoredSecret[] | null;
  refreshStored: () => Promise<void>;
}

export function TelegramSection({ agentId, doc, save, stored, refreshStored }: Props) {
  const [loaded, setLoaded] = useState<TelegramSettings>(() => readTelegram(doc));
  const [form, setForm] = useState<TelegramSettings>(loaded);
  const [typed, setTyped] = useState<Typed>(NOTHING_TYPED);
  const [errors, setErrors] = useState<Partial<Record<ListField | "home", string>>>({});
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome>(NO_OUTCOME);
  const [botStatus, refreshStatus] = useTelegramStatus(agentId);
  const stateLine = telegramStateLine(botStatus);
  // A change saved earlier (in this window or another) still waits for the restart.
  const restartOutcome = outcome.restartRequired ? outcome : botStatus?.restart_required ? WAITING_FOR_RESTART : NO_OUTCOME;

  const secret = AGENT_SECRET_KEYS.telegram;
  const tokenSet = yamlValueOf(doc, secret).kind !== "none" || storedForAgent(stored, secret.name);
  const tokenHint =
    getPath(doc, "telegram") !== undefined && !tokenSet && form.enabled
      ? "From @BotFather on Telegram. Telegram is on but no token is saved here, so a token set outside Tamsel (QUOR_TELEGRAM_TOKEN in the agent's .env file) is used if there is one."
      : "From @BotFather on Telegram. It's kept in this agent's secret store, not in quor.yaml, and never shown again.";

  const add = (field: ListField, kind: IdKind) => {
    const out = addTyped(form, field, kind, typed[field]);
    if (typeof out === "string") {
      setErrors((e) => ({ ...e, [field]: out }));
      return;
    }
    setForm(out);
    setTyped((t) => ({ ...t, [field]: "" }));
    setErrors((e) => ({ ...e, [field]: undefined }));
  };

  const saveChanges = async () => {
    let next = form;
    const found: typeof errors = {};
    for (const list of LISTS) {
      if (typed[list.field].trim() === "") continue;
      const out = addTyped(next, list.field, list.kind, typed[list.field]);
      if (typeof out === "string") found[list.field] = out;
      else next = out;
    }
    next = withListenOnly(next);
    const home = checkHomeChat(next.mainChatId);
    if (!home.ok) found.home = home.message;
    setErrors(found);
    if (Object.values(found).some(Boolean)) return;
    next = { ...next, mainChatId: home.ok && home.id !== null ? String(home.id) : "" };
    setForm(next);
    setTyped(NOTHING_TYPED);
    setSaving(true);
    setStatus(null);
    try {
      const result = await save((current) => setPaths(current, telegramChanges(next, loaded)), "Update Telegram settings");
      const saved = readTelegram(result.doc);
      setLoaded(saved);
      setForm(saved);
      setStatus({ text: "Saved.", error: false });
      if (result.outcome.restartRequired) setOutcome(result.outcome);
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Section
      title="Telegram"
      hint="Talk to this agent through a Telegram bot you create with @BotFather. Changes to the switch, the token or the home chat apply after a restart; who can reach it applies right away."
      role="telegram"
    >
      <SwitchField label="Turn on Telegram" hint="Off keeps the token and lists below but doesn't start the bot." checked={form.enabled} onChange={(enabled) => setForm((f) => ({ ...f, enabled }))} role="telegram-enabled" />
      {stateLine && (
        <p className={`st-status ${stateLine.tone === "good" ? "is-saved" : stateLine.tone === "error" ? "is-error" : "st-muted"}`} role="status" data-telegram-state={botStatus?.state}>
          {stateLine.text}
        </p>
      )}
      <AgentSecretField
        agentId={agentId}
        secret={secret}
        label="Bot token"
        hint={tokenHint}
        doc={doc}
        stored={stored}
        save={save}
        refreshStored={refreshStored}
        onOutcome={(o) => o.restartRequired && setOutcome(o)}
      />
      {LISTS.map((list) => (
        <ChipInput
          key={list.field}
          label={list.label}
          listLabel={list.listLabel}
          items={form[list.field].map(String)}
          onRemove={(item) => setForm((f) => ({ ...f, [list.field]: f[list.field].filter((id) => String(id) !== item) }))}
          value={typed[list.field]}
          onChange={(v) => setTyped((t) => ({ ...t, [list.field]: v }))}
          onAdd={() => add(list.field, list.kind)}
          placeholder={list.placeholder}
          hint={list.hint}
          error={errors[list.field]}
          role={list.field}
        />
      ))}
      <label className="st-field">
        <span className="field-label">Home chat</span>
        <input className="input" placeholder="123456789" value={form.mainChatId} onChange={(e) => setForm((f) => ({ ...f, mainChatId: e.target.value }))} data-telegram-home />
        {errors.home && (
          <span className="st-status is-error" role="alert">
            {errors.home}
          </span>
        )}
        <span className="st-hint">Where scheduled messages and the Working card go. Usually your own chat with the bot, which has the same id as your user id.</span>
      </label>
      <SwitchField label="Show which tools it's using" hint="Only in a chat where you've turned on /verbose." checked={form.narrateTools} onChange={(narrateTools) => setForm((f) => ({ ...f, narrateTools }))} role="telegram-narrate" />
      <SwitchField
        label="Show a “Working” card for turns started elsewhere"
        hint="A silent card in the home chat while it works on something that didn't start in Telegram, like a scheduled job or a desktop chat. Needs a home chat."
        checked={form.presence}
        onChange={(presence) => setForm((f) => ({ ...f, presence }))}
        role="telegram-presence"
      />
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={saving} onClick={() => void saveChanges()} data-save-telegram>
          {saving ? "Saving…" : "Save changes"}
        </button>
        {status && (
          <span className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
            {status.text}
          </span>
        )}
      </div>
      {restartOutcome.restartRequired && (
        <RestartNotice
          agent={agentId}
          outcome={restartOutcome}
          onRestarted={() => {
            setOutcome(NO_OUTCOME);
            void refreshStatus();
          }}
        />
      )}
    </Section>
  );
}
