// "Usage & spend": what all agents cost today. The totals are asked once per
// set of agents (not on every roster poll), in the user's time zone.

import { useEffect, useMemo, useState } from "react";
import { api } from "../core/api";
import { openExternalUrl } from "../core/bridge";
import { useChatStore } from "../core/store";
import { formatTokens, getUserTimeZone } from "../core/connection/helpers";
import { Section } from "../screens/settings/widgets";
import type { ProviderContext } from "./ProvidersTab";
import { OPENROUTER_ACTIVITY_URL, spendCard, sumUsage, usageDetailLines } from "./usage";

function Explanation({ hosted, authMode }: Pick<ProviderContext, "hosted" | "authMode">) {
  if (authMode === "openrouter") {
    return (
      <p className="st-hint">
        Billed amounts are OpenRouter's own record of each call, usually within a minute. Estimates come from its model catalog and cover the same
        finished turns, so don't add the two. OpenRouter activity shows every charge.
      </p>
    );
  }
  if (hosted && authMode !== "subscription") {
    return <p className="st-hint">What all your agents cost today. They run on your Anthropic API key, and Anthropic bills you per token.</p>;
  }
  return (
    <p className="st-hint">
      {hosted
        ? "What all your agents cost today. Work done on your Claude subscription is included in your plan and shows "
        : "What all your agents cost today. Work done on your Claude subscription is free and shows "}
      <strong>$0.00 (subscription)</strong>
      {". If an agent"} {hosted ? "uses your API key, it costs money per token and shows" : "switches to your API key, it costs money per token and shows"}
      <strong className="sys-metered"> metered (API key)</strong>
      {" with the real amount."}
    </p>
  );
}

export function UsageBlock({ hosted, authMode }: ProviderContext) {
  const agents = useChatStore((s) => s.fetchedAgents);
  const slugs = agents.map((a) => a.slug).join(",");
  const [todays, setTodays] = useState<{ slugs: string; bySlug: Record<string, unknown> } | null>(null);

  useEffect(() => {
    let alive = true;
    const list = slugs === "" ? [] : slugs.split(",");
    if (list.length === 0) {
      setTodays({ slugs, bySlug: {} });
      return;
    }
    const tz = getUserTimeZone();
    void Promise.allSettled(list.map((slug) => api.getUsage(slug, { tz }))).then((results) => {
      if (!alive) return;
      const bySlug: Record<string, unknown> = {};
      results.forEach((r, i) => {
        if (r.status === "fulfilled" && r.value && r.value.today !== undefined) bySlug[list[i]] = r.value.today;
      });
      setTodays({ slugs, bySlug });
    });
    return () => {
      alive = false;
    };
  }, [slugs]);

  // Run states change between polls without a new request: the split of pending calls follows them.
  const sum = useMemo(
    () => (todays ? sumUsage(Object.entries(todays.bySlug).map(([slug, today]) => ({ status: agents.find((a) => a.slug === slug)?.status ?? "", today }))) : null),
    [todays, agents],
  );
  const card = sum ? spendCard(sum, { hosted, authMode }) : null;
  const lines = sum ? usageDetailLines(sum) : [];
  const showLink = authMode === "openrouter" || (sum?.openrouter_turns ?? 0) !== 0;

  return (
    <Section title="Usage & spend" role="usage">
      <Explanation hosted={hosted} authMode={authMode} />
      <div className="sys-spend" data-spend-card>
        <span className="sys-spend-label">
          Today (all agents){!sum && " · loading…"}
        </span>
        {card && sum && (
          <>
            <span className="sys-spend-amount" data-spend-amount>
              {card.amount}
              <span className={`sys-spend-caption${card.metered ? " is-metered" : ""}`}>({card.caption})</span>
            </span>
            <span className="sys-spend-tokens">{formatTokens(sum.total)} tokens</span>
          </>
        )}
      </div>
      {lines.map((l) => (
        <p key={l.key} className={`sys-detail${l.warn ? " is-warn" : ""}`} data-usage-line={l.key}>
          {l.text}
        </p>
      ))}
      {showLink && (
        <button type="button" className="link-btn sys-link" onClick={() => void openExternalUrl(OPENROUTER_ACTIVITY_URL)}>
          View actual OpenRouter charges
        </button>
      )}
    </Section>
  );
}
