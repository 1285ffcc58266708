// The pull requests a chat mentions, with their check and review state, asked
// of the daemon every 10 seconds while the window is visible.

import { useEffect, useMemo, useState } from "react";
import { api } from "../../core/api";
import { openExternalUrl } from "../../core/bridge";
import { sessionSlugOfChatKey } from "../../core/chatKeys";
import type { Message } from "../../core/store/types";
import { chipView, collectPullRequestLinks, readPullRequestReply, type PullRequestReply } from "./pullRequests";

const POLL_MS = 10_000;

function updatedAt(text: string | undefined): string | null {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d.toLocaleTimeString();
}

export function PullRequestStrip({ agentSlug, chatKey, messages }: { agentSlug: string; chatKey: string; messages: Message[] }) {
  const links = useMemo(() => collectPullRequestLinks(messages), [messages]);
  const linksKey = links.join("\n");
  const [shown, setShown] = useState<{ chatKey: string; reply: PullRequestReply } | null>(null);

  useEffect(() => {
    const asked = linksKey === "" ? [] : linksKey.split("\n");
    if (!agentSlug || asked.length === 0) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const slug = sessionSlugOfChatKey(chatKey);
    const ask = () => {
      timer = null;
      if (document.visibilityState === "hidden") return;
      api.getChatPullRequests(agentSlug, slug, asked).then(
        (raw) => {
          if (live) setShown({ chatKey, reply: readPullRequestReply(raw) });
        },
        () => {
          // Ignored: the next request is already scheduled.
        },
      );
      if (live) timer = setTimeout(ask, POLL_MS);
    };
    const onVisible = () => {
      if (document.visibilityState !== "visible" || !live) return;
      if (timer) clearTimeout(timer);
      ask();
    };
    ask();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [agentSlug, chatKey, linksKey]);

  const reply = shown && shown.chatKey === chatKey ? shown.reply : null;
  if (!reply || reply.pull_requests.length === 0 || links.length === 0) return null;

  return (
    <div className="pr-strip" data-pr-strip>
      <span className="pr-strip-title">Pull requests</span>
      <div className="pr-chips">
        {reply.pull_requests.map((pr) => {
          const view = chipView(pr, reply);
          const when = updatedAt(pr.fetched_at);
          const tip = [`${pr.repo}#${pr.number}`, ...view.detail, ...(when ? [`Updated ${when}`] : [])].join("\n");
          return (
            <button
              key={pr.url}
              type="button"
              className="pr-chip"
              data-tone={view.tone}
              title={tip}
              onClick={() => void openExternalUrl(pr.url)}
            >
              <span className={`pr-dot${view.pulse ? " is-pulsing" : ""}`} aria-hidden="true" />
              <span className="pr-number">#{pr.number}</span>
              <span className="pr-label">{view.label}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
