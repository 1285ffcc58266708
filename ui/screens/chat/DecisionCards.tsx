// The cards that wait for the user: a permission request for a tool call, and
// the plan-limit question (go on with the metered API key, or stop).

import { useState } from "react";
import { api } from "../../core/api";
import { useChatStore } from "../../core/store";
import type { LimitFallbackRequest, PermissionRequest } from "../../core/store/types";
import { AlertIcon, ChevronRightIcon, ShieldIcon } from "../common/icons";
import { prettifyToolName } from "../render/timeline";
import { allowOnceLine, allowSessionLine, CHANGING_TOOLS, permissionSummary } from "./decisions";

type Choice = "once" | "session" | "deny";

export function PermissionCard({
  request,
  agentSlug,
  agentName,
  chatKey,
  onDecided,
}: {
  request: PermissionRequest;
  agentSlug: string;
  agentName?: string;
  chatKey: string;
  /** Called once the daemon has the decision (a room drops the card from its own list). */
  onDecided?: () => void;
}) {
  const [deciding, setDeciding] = useState<Choice | null>(null);
  const [failed, setFailed] = useState(false);
  const [details, setDetails] = useState(false);
  const tool = request.tool_name || "tool";
  const summary = permissionSummary(request);
  const hasInput = !!request.tool_input && Object.keys(request.tool_input).length > 0;

  const decide = async (choice: Choice) => {
    if (deciding) return;
    setDeciding(choice);
    setFailed(false);
    try {
      await api.decidePermission(agentSlug, request.tool_use_id, choice === "deny" ? "deny" : "allow", choice === "session" ? "session" : "once");
      useChatStore.getState().removePermissionRequest(chatKey, request.tool_use_id);
      onDecided?.();
    } catch (err) {
      console.warn("[PermissionCard] decision failed:", err);
      setFailed(true);
      setDeciding(null);
    }
  };

  const button = (choice: Choice, label: string, cls: string, title?: string) => (
    <button type="button" className={`btn ${cls}`} disabled={deciding !== null} title={title} onClick={() => void decide(choice)} data-decision={choice}>
      {deciding === choice && <span className="spinner" />}
      {label}
    </button>
  );

  return (
    <section className="needs-card" data-needs-you="permission" data-tool-use-id={request.tool_use_id} aria-label="Needs you">
      <div className="needs-top">
        <span className="needs-eyebrow">
          <ShieldIcon size={13} />
          Needs you
        </span>
        {CHANGING_TOOLS.has(tool) && (
          <span className="needs-badge is-warning">
            <AlertIcon size={12} />
            Changes files or runs code
          </span>
        )}
      </div>
      <h3 className="needs-heading">
        {agentName || "The agent"} wants to run {prettifyToolName(tool)}
      </h3>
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
      {failed && (
        <p className="needs-error" role="alert">
          Could not reach the agent — try again.
        </p>
      )}
    </section>
  );
}

export function LimitCard({
  request,
  agentSlug,
  agentName,
  chatKey,
}: {
  request: LimitFallbackRequest;
  agentSlug: string;
  agentName?: string;
  chatKey: string;
}) {
  const [deciding, setDeciding] = useState<"allow" | "deny" | null>(null);
  const [failed, setFailed] = useState(false);

  const decide = async (decision: "allow" | "deny") => {
    if (deciding) return;
    setDeciding(decision);
    setFailed(false);
    try {
      await api.decidePermission(agentSlug, request.request_id, decision, "once");
      useChatStore.getState().removeLimitFallbackRequest(chatKey, request.request_id);
    } catch (err) {
      console.warn("[LimitCard] decision failed:", err);
      setFailed(true);
      setDeciding(null);
    }
  };

  return (
    <section className="needs-card" data-needs-you="limit" data-request-id={request.request_id} aria-label="Needs you">
      <div className="needs-top">
        <span className="needs-eyebrow">
          <ShieldIcon size={13} />
          Needs you
        </span>
        <span className="needs-badge">Metered</span>
      </div>
      <h3 className="needs-heading">{agentName || "The agent"} hit the subscription limit</h3>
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
      {failed && (
        <p className="needs-error" role="alert">
          Could not reach the agent - try again.
        </p>
      )}
    </section>
  );
}
