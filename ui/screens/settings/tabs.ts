// The settings window's tabs: keys, titles, descriptions, where each is
// offered, and which tab a request (an old name, an unknown one, a hidden
// one) ends up on. Panels are attached in panels.tsx; a new panel is one entry
// there and, when its tab is new, one row here.

export type TabGroup = "app" | "agent";

export interface TabSpec {
  key: string;
  group: TabGroup;
  title: string;
  /** The description; `agent` is the scoped agent's name. */
  describe: (agent: string) => string;
  /** Hidden in a hosted deployment. */
  localOnly?: boolean;
  /** Shown only in developer mode. */
  devOnly?: boolean;
}

export const SETTINGS_TABS: readonly TabSpec[] = [
  {
    key: "providers",
    group: "app",
    title: "AI providers",
    describe: () => "Sign in to the AI service your agents think with, and see what today has cost.",
  },
  {
    key: "keys",
    group: "app",
    title: "API keys",
    describe: () => "Keys your agents use for web search and for calling other services. A saved key is never shown again.",
  },
  {
    key: "operator-bot",
    group: "app",
    title: "Operator bot",
    describe: () => "A Telegram bot that sends WhatsApp linking codes and approval requests to the people who approve them.",
    localOnly: true,
  },
  {
    key: "system",
    group: "app",
    title: "Appearance & updates",
    describe: () => "Choose light or dark, and keep Tamsel and Claude Code up to date.",
  },
  { key: "general", group: "agent", title: "General", describe: (a) => `${a}'s name, look and workspace.` },
  {
    key: "personality",
    group: "agent",
    title: "Personality",
    describe: (a) => `${a}'s soul file: who it is, how it talks and what it cares about.`,
  },
  {
    key: "model",
    group: "agent",
    title: "Model & memory",
    describe: (a) => `Which AI model ${a} uses, how hard it thinks, what it may spend and what it remembers.`,
  },
  {
    key: "skills",
    group: "agent",
    title: "Skills",
    describe: (a) => `Ready-made know-how ${a} can use. Turn each one on or off.`,
  },
  {
    key: "tools",
    group: "agent",
    title: "Tools",
    describe: (a) => `What ${a} can reach beyond the chat: the web, a browser, your notes and other services.`,
  },
  {
    key: "apps",
    group: "agent",
    title: "Connected apps",
    describe: (a) => `Accounts ${a} can use for you, like Gmail, Calendar and Drive.`,
    localOnly: true,
  },
  {
    key: "channels",
    group: "agent",
    title: "Channels",
    describe: (a) => `Where people can talk to ${a}, and whether it sends and understands voice messages.`,
  },
  {
    key: "remote-contacts",
    group: "agent",
    title: "Remote contacts",
    describe: (a) => `Share ${a}’s card and exchange questions with agents on other installations.`,
  },
  {
    key: "routines",
    group: "agent",
    title: "Routines",
    describe: (a) => `What ${a} does on its own: regular check-ins and a nightly reflection.`,
  },
  {
    key: "permissions",
    group: "agent",
    title: "Permissions",
    describe: (a) => `What ${a} may do without asking you first, and which agents it may talk to.`,
  },
  {
    key: "prompt",
    group: "agent",
    title: "Prompt sections",
    describe: (a) => `The system prompt ${a} assembles each turn, section by section. For developers.`,
    devOnly: true,
  },
];

/** Names earlier versions used for today's tabs. */
export const OLD_TAB_NAMES: Readonly<Record<string, string>> = {
  connection: "providers",
  secrets: "keys",
  updates: "system",
  about: "system",
  agents: "general",
  soul: "personality",
  connectors: "apps",
  sections: "prompt",
};

export const DEFAULT_APP_TAB = "providers";
export const DEFAULT_AGENT_TAB = "general";

export interface TabContext {
  hosted: boolean;
  devMode: boolean;
}

export function tabSpec(key: string): TabSpec | undefined {
  return SETTINGS_TABS.find((t) => t.key === key);
}

export function tabAvailable(spec: TabSpec, ctx: TabContext): boolean {
  if (spec.localOnly && ctx.hosted) return false;
  if (spec.devOnly && !ctx.devMode) return false;
  return true;
}

/** The tabs of one group the window offers, in table order. */
export function visibleTabs(group: TabGroup, ctx: TabContext): TabSpec[] {
  return SETTINGS_TABS.filter((t) => t.group === group && tabAvailable(t, ctx));
}

/**
 * The tab a request lands on: an old name is mapped first; an unknown or
 * unavailable tab falls back to "general" when it is an agent tab, else to
 * "providers".
 */
export function resolveTab(requested: string | null | undefined, ctx: TabContext): string {
  const raw = (requested ?? "").trim();
  const key = OLD_TAB_NAMES[raw] ?? raw;
  const spec = tabSpec(key);
  if (spec && tabAvailable(spec, ctx)) return spec.key;
  return spec?.group === "agent" ? DEFAULT_AGENT_TAB : DEFAULT_APP_TAB;
}

/** The title shown for a tab; the system tab says "about" where there are no updates. */
export function tabTitle(spec: TabSpec, ctx: TabContext): string {
  if (spec.key === "system" && ctx.hosted) return "Appearance & about";
  return spec.title;
}

export function tabDescription(spec: TabSpec, ctx: TabContext, agentName: string): string {
  if (spec.key === "system" && ctx.hosted) return "Choose light or dark, and see version and build information.";
  return spec.describe(agentName);
}

/** The agent in scope: the requested one when it exists, else the active agent, else the first. */
export function resolveScope(requested: string | null | undefined, activeAgentId: string, agentIds: readonly string[]): string {
  if (requested && agentIds.includes(requested)) return requested;
  if (activeAgentId && agentIds.includes(activeAgentId)) return activeAgentId;
  return agentIds[0] ?? "";
}
