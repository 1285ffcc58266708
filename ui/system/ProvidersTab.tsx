// "AI providers": whether the agents can think right now, the accounts and
// keys they think with, and what today has cost. The tab is a list of
// sections, each shown when its condition holds; a provider's section is one
// entry in PROVIDER_SECTIONS.

import type { ComponentType } from "react";
import { useDeploymentStore } from "../core/deployment";
import type { EngineState, RepliesFrom } from "../core/api/types";
import { ApiKeySection } from "./ApiKeySection";
import { ClaudeAccountBlock, CloudLogoutBlock, PreviousClaudeAccountBlock, StatusCard } from "./ClaudeAccount";
import { LocalModelSection } from "./LocalModelSection";
import { CloudClaudeSection } from "./CloudClaudeSection";
import { CodexSection, GeminiSection } from "./EngineAccounts";
import { OpenRouterSection } from "./OpenRouterSection";
import { UsageBlock } from "./UsageBlock";
import "./providers.css";

/** What the tab needs from the chat-session controller. */
export interface ProviderInputs {
  /** The active agent's chat connection is open. */
  connected: boolean;
  authSignedOut: boolean;
  authMessage: string | null;
  /** A Claude sign-in started by the controller is running. */
  signingIn: boolean;
  onClaudeLogin: () => void;
}

export interface ProviderContext extends ProviderInputs {
  hosted: boolean;
  authMode: string | null;
  cloudClaudeLogin: boolean;
  engines: Record<string, EngineState>;
  repliesFrom: RepliesFrom | null;
}

export interface ProviderSection {
  key: string;
  shows: (ctx: ProviderContext) => boolean;
  Component: ComponentType<ProviderContext>;
}

function LocalServiceNote() {
  return <p className="st-hint">Tamsel connects to its background service on your computer when it starts.</p>;
}

// One component in both of OpenRouter's places: switching the auth mode moves
// the open section, with what it just said, instead of building a new one.
const OpenRouterEntry = () => <OpenRouterSection />;

/**
 * In order: OpenRouter comes first while it is the auth mode and after the
 * engine accounts otherwise; the workspace's Claude Code precedes the API key
 * when hosted.
 */
export const PROVIDER_SECTIONS: readonly ProviderSection[] = [
  { key: "status", shows: () => true, Component: StatusCard },
  { key: "local-note", shows: (c) => !c.hosted, Component: LocalServiceNote },
  { key: "openrouter", shows: (c) => c.authMode === "openrouter", Component: OpenRouterEntry },
  { key: "cloud-claude", shows: (c) => c.hosted && c.cloudClaudeLogin, Component: () => <CloudClaudeSection /> },
  { key: "previous-claude", shows: (c) => !c.hosted && c.authMode === "openrouter", Component: PreviousClaudeAccountBlock },
  { key: "claude-account", shows: (c) => !c.hosted && c.authMode !== "openrouter", Component: ClaudeAccountBlock },
  { key: "api-key", shows: () => true, Component: ApiKeySection },
  { key: "chatgpt", shows: () => true, Component: () => <CodexSection /> },
  { key: "gemini", shows: (c) => !c.hosted, Component: () => <GeminiSection /> },
  { key: "openrouter", shows: (c) => c.authMode !== "openrouter", Component: OpenRouterEntry },
  { key: "local-model", shows: (c) => !c.hosted, Component: () => <LocalModelSection /> },
  { key: "usage", shows: () => true, Component: UsageBlock },
  { key: "cloud-logout", shows: (c) => c.hosted, Component: CloudLogoutBlock },
];

export function ProvidersTab(inputs: ProviderInputs) {
  const deployment = useDeploymentStore();
  const ctx: ProviderContext = {
    ...inputs,
    hosted: deployment.deployment === "hosted",
    authMode: deployment.authMode,
    cloudClaudeLogin: deployment.cloudClaudeLogin,
    engines: deployment.engines,
    repliesFrom: deployment.repliesFrom,
  };
  return (
    <div className="st-panel" data-providers-tab>
      {PROVIDER_SECTIONS.filter((s) => s.shows(ctx)).map(({ key, Component }) => (
        <div key={key} className="sys-provider-section" data-provider-section={key}>
          <Component {...ctx} />
        </div>
      ))}
    </div>
  );
}
