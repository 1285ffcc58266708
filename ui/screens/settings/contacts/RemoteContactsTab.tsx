// "Remote contacts": the agent's contact card, what contacts may ask about,
// connection requests, and the questions exchanged with each contact. The
// state is refreshed every ten seconds while the page is seen; a newer refresh
// cancels an older one.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, isApiError } from "../../../core/api";
import { checkContactNumber, EXCHANGE_STATUS, groupedNumber, questionIdFor } from "../../../core/settings/connections";
import { useChatStore } from "../../../core/store";
import AgentAvatar from "../../avatar/Avatar";
import { copyText } from "../../common/clipboard";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import type { PanelProps } from "../panels";
import { NotEnforced } from "../shared/NotEnforced";
import { usePoll } from "../shared/usePoll";
import { Section } from "../widgets";
import { contactChoices, counterpart, incomingLabel, readContacts, type ContactsState } from "./contactsModel";

export const CONTACTS_POLL_MS = 10_000;
const UNCONFIRMED = "Couldn’t confirm this change. Refresh contacts to check its status.";
const REFRESH_FAILED = "Couldn’t refresh contacts. Check your connection and try again.";

/** The daemon's own word on a failure, else `fallback`: a dropped connection says nothing about the change. */
const detailOr = (err: unknown, fallback: string) => (isApiError(err) && err.detail ? err.detail : fallback);

function RefreshFailed({ text, retry }: { text: string; retry: () => void }) {
  return (
    <div className="st-row" data-contacts-refresh-failed>
      <p className="st-status is-error">{text}</p>
      <button type="button" className="btn btn-sm btn-ghost" onClick={retry}>
        Retry
      </button>
    </div>
  );
}

export function RemoteContactsTab({ agentId }: PanelProps) {
  const agent = useChatStore((s) => s.fetchedAgents.find((a) => a.id === agentId) ?? null);
  const [state, setState] = useState<ContactsState | null>(null);
  const [refreshError, setRefreshError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [context, setContext] = useState<string | null>(null);
  const [typedNumber, setTypedNumber] = useState("");
  const [chosen, setChosen] = useState("");
  const [question, setQuestion] = useState("");
  const [questionId, setQuestionId] = useState<{ text: string; id: string } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const inFlight = useRef<AbortController | null>(null);

  const refresh = useCallback(async () => {
    inFlight.current?.abort();
    const controller = new AbortController();
    inFlight.current = controller;
    try {
      const next = readContacts(await api.remoteContacts(agentId, controller.signal));
      if (controller.signal.aborted) return;
      setState(next);
      setRefreshError(null);
    } catch (err) {
      if (!controller.signal.aborted) setRefreshError(detailOr(err, REFRESH_FAILED));
    } finally {
      if (inFlight.current === controller) inFlight.current = null;
    }
  }, [agentId]);

  useEffect(() => {
    void refresh();
    return () => inFlight.current?.abort();
  }, [refresh]);
  usePoll(() => (inFlight.current ? undefined : refresh()), CONTACTS_POLL_MS, { active: agentId !== "" });

  const act = async (work: () => Promise<unknown>, success: string, after?: () => void) => {
    setBusy(true);
    setNote(null);
    try {
      await work();
      setNote({ text: success, error: false });
      after?.();
    } catch (err) {
      setNote({ text: detailOr(err, UNCONFIRMED), error: true });
    } finally {
      setBusy(false);
      await refresh();
    }
  };

  if (agentId === "") return <p className="st-muted">Choose a local agent to manage its contacts.</p>;
  if (!state) {
    return refreshError ? (
      <RefreshFailed text={refreshError} retry={() => void refresh()} />
    ) : (
      <p className="st-muted">Loading contacts…</p>
    );
  }
  if (!state.configured) return <p className="st-muted">Ask your operator to set TAMSEL_CONTACT_RELAY_URL for this installation and restart the Tamsel service.</p>;

  const own = state.card?.number ?? null;
  const choices = contactChoices(state);
  const current = choices.find((c) => c.number === chosen) ?? choices[0] ?? null;
  const contact = current ? state.contacts.find((c) => c.number === current.number) ?? null : null;
  const name = contact?.name ?? (current ? groupedNumber(current.number) : "");
  const exchanges = current ? state.exchanges.filter((e) => counterpart(e, own) === current.number) : [];
  const shownContext = context ?? state.context;

  const copyCard = async () => {
    if (!state.card) return;
    const ok = await copyText(`${state.card.name}\n${groupedNumber(state.card.number)}`);
    setNote(ok ? { text: "Copied the contact card.", error: false } : { text: "Select and copy the number on the card to share it.", error: true });
  };

  const request = () => {
    const check = checkContactNumber(typedNumber, own, state.contacts.map((c) => c.number));
    if (!check.ok) {
      setNote({ text: check.message, error: true });
      return;
    }
    void act(() => api.requestRemoteContact(agentId, check.number), "Sent the connection request.", () => {
      setTypedNumber("");
      setChosen(check.number);
    });
  };

  const ask = () => {
    if (!contact || question.trim() === "") return;
    // The same text keeps its id, so a send retried after an unclear failure is not asked twice.
    const entry = questionIdFor(questionId, question);
    setQuestionId(entry);
    void act(() => api.askRemoteContact(agentId, contact.number, question, entry.id), "Sent the question.", () => {
      setQuestion("");
      setQuestionId(null);
    });
  };

  return (
    <div className="st-panel" data-remote-contacts-tab>
      {refreshError && <RefreshFailed text={refreshError} retry={() => void refresh()} />}
      <Section title="Contact card" hint="Share this number with another owner so their agent can request a connection." role="contact-card">
        <NotEnforced setting="contact_relay" />
        {state.card ? (
          <div className="st-row" data-contact-card={state.card.number}>
            {agent && <AgentAvatar agent={agent} size={64} />}
            <div>
              <strong>{state.card.name}</strong>
              <p className="st-mono" data-card-number>
                {groupedNumber(state.card.number)}
              </p>
            </div>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void copyCard()}>
              Copy card
            </button>
          </div>
        ) : (
          <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void act(() => api.registerRemoteCard(agentId), "Created the contact card.")} data-create-card>
            Create contact card
          </button>
        )}
      </Section>
      <Section title="Shared details" hint="When a connected agent asks a question, your agent’s model receives the question and the facts you write here. Its reply is visible to both owners." role="shared-details">
        <label className="st-field">
          <span className="field-label">What can contacts ask this agent about? (optional)</span>
          <textarea className="input" rows={3} maxLength={2000} placeholder="The greenhouse will be ready on Thursday." value={shownContext} onChange={(e) => setContext(e.target.value)} data-shared-details />
          <span className="st-hint">{shownContext.length.toLocaleString("en-US")} / 2,000</span>
        </label>
        <button type="button" className="btn btn-sm btn-primary" disabled={busy || shownContext === state.context} onClick={() => void act(() => api.saveRemoteContext(agentId, shownContext), "Saved the shared details.")}>
          Save details
        </button>
      </Section>
      <Section title="Request a connection" hint="Once the other owner accepts, either agent can ask the other a question. Both owners can read the exchange." role="request-contact">
        <label className="st-field">
          <span className="field-label">Contact number or card</span>
          <textarea className="input st-mono" rows={2} placeholder="Paste a card or enter 12 digits" value={typedNumber} onChange={(e) => setTypedNumber(e.target.value)} data-contact-number />
        </label>
        <button type="button" className="btn btn-sm btn-primary" disabled={busy || typedNumber.trim() === ""} onClick={request} data-send-request>
          Send request
        </button>
      </Section>
      <Section title="Contacts and recent exchanges" role="contacts">
        {choices.length === 0 ? (
          <p className="st-muted">No contacts yet.</p>
        ) : (
          <>
            <label className="st-field">
              <span className="field-label">{incomingLabel(state)}</span>
              <select className="input st-select" value={current?.number ?? ""} onChange={(e) => setChosen(e.target.value)} data-contact-select>
                {choices.map((c) => (
                  <option key={c.number} value={c.number}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
            {contact?.status === "incoming" && (
              <div className="st-row" data-contact-incoming>
                <span>{name} requested a connection. Accept to allow questions in both directions.</span>
                <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void act(() => api.acceptRemoteContact(agentId, contact.number), "Accepted the connection.")} data-accept-contact>
                  Accept request
                </button>
                <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void act(() => api.removeRemoteContact(agentId, contact.number), "Declined the request.")}>
                  Decline
                </button>
              </div>
            )}
            {contact?.status === "outgoing" && (
              <div className="st-row">
                <span>Waiting for the other owner to accept.</span>
                <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void act(() => api.removeRemoteContact(agentId, contact.number), "Withdrew the request.")}>
                  Withdraw request
                </button>
              </div>
            )}
            {contact?.status === "connected" && (
              <div className="st-subsection" data-contact-connected>
                <label className="st-field">
                  <span className="field-label">Question for {name}</span>
                  <textarea className="input" rows={2} maxLength={4000} value={question} onChange={(e) => setQuestion(e.target.value)} data-contact-question />
                </label>
                <div className="st-row">
                  <button type="button" className="btn btn-sm btn-primary" disabled={busy || question.trim() === ""} onClick={ask} data-send-question>
                    Send question
                  </button>
                  <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setConfirming(true)}>
                    Disconnect
                  </button>
                </div>
              </div>
            )}
            {exchanges.length === 0 && contact?.status === "connected" ? (
              <p className="st-muted">No exchanges yet.</p>
            ) : (
              <ul className="st-list-rows" data-exchanges>
                {exchanges.map((e) => (
                  <li key={e.id} className="st-list-row" data-exchange={e.id} data-exchange-status={e.status}>
                    <div className="st-list-row-main">
                      <p className="st-muted">{e.sender} asked</p>
                      <p>{e.question}</p>
                      {e.reply && (
                        <>
                          <p className="st-muted">{e.recipient} replied</p>
                          <p>{e.reply}</p>
                        </>
                      )}
                    </div>
                    <span className="st-badge">{EXCHANGE_STATUS[e.status] ?? e.status}</span>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </Section>
      {note && (
        <p className={`st-status ${note.error ? "is-error" : "is-saved"}`} role={note.error ? "alert" : "status"} data-contacts-note>
          {note.text}
        </p>
      )}
      <p className="st-hint">
        To ask or answer remote questions, start your agent and turn on “Allow agent-to-agent conversations” under{" "}
        <button type="button" className="btn-link" onClick={() => useChatStore.getState().openSettings({ tab: "permissions", scopeAgentId: agentId })}>
          Permissions
        </button>
        .
      </p>
      {confirming && contact && (
        <ConfirmDialog
          title={`Disconnect from ${name}?`}
          body="Pending exchanges will be cancelled. A new connection requires another request."
          confirmLabel="Confirm disconnect"
          cancelLabel="Keep connection"
          danger
          onConfirm={() => {
            setConfirming(false);
            void act(() => api.removeRemoteContact(agentId, contact.number), "Disconnected the contact.");
          }}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}
