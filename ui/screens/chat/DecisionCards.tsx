// The cards that wait for the user: a permission request for a tool call, and
// the plan-limit question (go on with the metered API key, or stop). A card
// that arrives is announced, and takes the focus when the keyboard is not busy
// elsewhere; once answered, the focus moves on to the next card, else to the
// place the caller names (the message box).

import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../../core/api";
import type { LimitFallbackRequest, PermissionRequest } from "../../core/store/types";
import { announce } from "../common/Announcer";
import { focusIsOn, focusPastLeaving } from "../common/focusAfter";
import { AlertIcon, ChevronRightIcon, ShieldIcon } from "../common/icons";
import { innermostLayer } from "../common/layers";
import { prettifyToolName } from "../render/timeline";
import { allowOnceLine, allowSessionLine, CHANGING_TOOLS, permissionSummary } from "./decisions";

type Choice = "once" | "session" | "deny";

const CARD = "[data-needs-you]";

/** An empty message box has nothing the user is in the middle of: a question may take the keyboard from it. */
function keyboardIsFree(): boolean {
  if (innermostLayer() !== null) return false;
  const active = document.activeElement;
  if (focusIsOn(null)) return true;
  return active instanceof HTMLTextAreaElement && active.matches("[data-composer-input]") && active.value === "";
}

function NeedsYouCard({
  kind,
  id,
  heading,
  badge,
  failure,
  children,
  afterAnswer,
}: {
  kind: "permission" | "limit";
  id: Record<string, string>;
  heading: string;
  badge: ReactNode;
  failure: string | null;
  children: ReactNode;
  afterAnswer?: () => HTMLElement | null;
}) {
  const headingId = useId();
  const cardRef = useRef<HTMLElement>(null);
  const fallback = useRef(afterAnswer);
  fallback.current = afterAnswer;
  useEffect(() => {
    announce(`Needs you: ${heading}`);
    if (keyboardIsFree()) cardRef.current?.focus();
    // Said once, when the card arrives.
  }, []);
  // However the card goes (answered here, or settled elsewhere and taken off by the
  // daemon's word), the keyboard it had moves on; the card is still on the page here.
  useLayoutEffect(() => {
    const card = cardRef.current;
    return () => focusPastLeaving(card, CARD, fallback.current);
  }, []);
  return (
    <section ref={cardRef} className="needs-card" data-needs-you={kind} {...id} aria-labelledby={headingId} tabIndex={-1}>
      <div className="needs-top">
        <span className="needs-eyebrow">
          <ShieldIcon size={13} />
          Needs you
        </span>
        {badge}
      </div>
      <h3 id={headingId} className="needs-heading">
        {heading}
      </h3>
      {children}
      {failure && (
        <p className="needs-error" role="alert">
          {failure}
        </p>
      )}
    </section>
  );
}

/** Sends one decision; on success the caller takes the card away. */
function useDecision<T extends string>(send: (choice: T) => Promise<unknown>, onDecided: () => void) {
  const [deciding, setDeciding] = useState<T | null>(null);
  const [failed, setFailed] = useState(false);
  const decide = async (choice: T) => {
    if (deciding) return;
    setDeciding(choice);
    setFailed(false);
    try {
      await send(choice);
      onDecided();
    } catch (err) {
      console.warn("[DecisionCards] decision failed:", err);
      setFailed(true);
      setDeciding(null);
    }
  };
  return { deciding, failed, decide };
}

export function PermissionCard({
  request,
  agentSlug,
  agentName,
  onDecided,
  afterAnswer,
}: {
  request: PermissionRequest;
  agentSlug: string;
  agentName?: string;
  /** Takes the answered request off the list the card sits in (a chat's, or a room's). */
  onDecided: () => void;
  /** Where the focus goes when no other card waits. */
  afterAnswer?: () => HTMLElement | null;
}) {
  const [details, setDetails] = useState(false);
  const { deciding, failed, decide } = useDecision<Choice>(
    (choice) => api.decidePermission(agentSlug, request.tool_use_id, choice === "deny" ? "deny" : "allow", choice === "session" ? "session" : "once"),
    onDecided,
  );
  const tool = request.tool_name || "tool";
  const summary = permissionSummary(request);
  const hasInput = !!request.tool_input && Object.keys(request.tool_input).length > 0;

  const button = (choice: Choice, label: string, cls: string, title?: string) => (
    <button type="button" className={`btn ${cls}`} disabled={deciding !== null} title={title} onClick={() => void decide(choice)} data-decision={choice}>
      {deciding === choice && <span className="spinner" />}
      {label}
    </button>
  );

  return (
    <NeedsYouCard
      kind="permission"
      id={{ "data-tool-use-id": request.tool_use_id }}
      heading={`${agentName || "The agent"} wants to run ${prettifyToolName(tool)}`}
      badge={
        CHANGING_TOOLS.has(tool) && (
          <span className="needs-badge is-warning">
            <AlertIcon size={12} />
            Changes files or runs code
          </span>
        )
      }
      failure={failed ? "Could not reach the agent — try again." : null}
      afterAnswer={afterAnswer}
    >
      {summary && <div className="needs-summary">{summary}</div>}
      {hasInput && (
        <div className="needs-details">
          <button type="button" className="link-btn" aria-expanded={details} onClick={() => setDetails((d) => !d)}>
            <ChevronRightIcon size={12} className={details ? "is-open" : ""} />
            {details ? "Hide details" : "Show details"}
          </button>
          {details && <pre className="call-input">{JSON.stringify(request.tool_input, null, 2)}</pre>}
        </div>
      )}
      <div className="needs-explain">
        <p>{allowOnceLine(agentName, tool)}</p>
        <p>{allowSessionLine(tool)}</p>
      </div>
      <div className="needs-actions">
        {button("once", "Allow once", "btn-primary")}
        {button("session", "Allow in this chat until restart", "", "Don't ask again for this tool in the chat that asked, until the agent restarts")}
        {button("deny", "Deny", "btn-outline-danger")}
      </div>
    </NeedsYouCard>
  );
}

export function LimitCard({
  request,
  agentSlug,
  agentName,
  onDecided,
  afterAnswer,
}: {
  request: LimitFallbackRequest;
  agentSlug: string;
  agentName?: string;
  onDecided: () => void;
  afterAnswer?: () => HTMLElement | null;
}) {
  const { deciding, failed, decide } = useDecision<"allow" | "deny">((decision) => api.decidePermission(agentSlug, request.request_id, decision, "once"), onDecided);

  return (
    <NeedsYouCard
      kind="limit"
      id={{ "data-request-id": request.request_id }}
      heading={`${agentName || "The agent"} hit the subscription limit`}
      badge={<span className="needs-badge">Metered</span>}
      failure={failed ? "Could not reach the agent - try again." : null}
      afterAnswer={afterAnswer}
    >
      <p className="needs-message">{request.message || "Usage limit reached. Continue on API key (metered spend) or Stop?"}</p>
      <div className="needs-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={deciding !== null}
          title="Run on your API key (billed per token) until the limit resets"
          onClick={() => void decide("allow")}
        >
          {deciding === "allow" && <span className="spinner" />}
          Continue on API key
        </button>
        <button
          type="button"
          className="btn"
          disabled={deciding !== null}
          title="Stop and wait for the subscription limit to reset"
          onClick={() => void decide("deny")}
        >
          {deciding === "deny" && <span className="spinner" />}
          Stop
        </button>
      </div>
    </NeedsYouCard>
  );
}
