// The slash-command menu of the composer: which commands it offers, which rows
// a typed prefix shows, and what the menu keys do with the selected row.

export interface SlashCommand {
  command: string;
  /** Shown after the command; a command with arguments is filled, not sent, from the menu. */
  args?: string;
  description: string;
}

/** The commands of an agent's chat, in menu order. */
export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { command: "/new", description: "Start a new chat" },
  { command: "/reset", description: "Start a new chat (alias of /new)" },
  { command: "/login", description: "Sign in to Claude (opens browser)" },
  { command: "/stop", description: "Abort the current agent run" },
  { command: "/status", description: "Show session status, usage, and context" },
  { command: "/model", args: "[name|number]", description: "List available models or switch" },
  { command: "/model list", description: "Show numbered model picker" },
  { command: "/model status", description: "Detailed model + provider info" },
  { command: "/verbose", description: "Show or hide work groups" },
  { command: "/compact", args: "[instructions]", description: "Summarize older context to free space" },
  { command: "/context list", description: "Show what's in the system prompt" },
  { command: "/context detail", description: "Detailed context breakdown with sizes" },
  { command: "/send on", description: "Allow outbound messages for this session" },
  { command: "/send off", description: "Block outbound messages for this session" },
  { command: "/send inherit", description: "Use default send config" },
  { command: "/debug show", description: "Show current debug overrides" },
  { command: "/debug set", args: "<key>=<value>", description: "Set a debug override" },
  { command: "/debug reset", description: "Clear all debug overrides" },
];

/** A group room offers one command. */
export const GROUP_SLASH_COMMANDS: readonly SlashCommand[] = [
  { command: "/stop", description: "Stop the turns in flight in this group" },
];

export const COMMAND_MENU_FOOTER = "↑↓ navigate · Tab select · Enter send · Esc dismiss";

export interface MenuContext {
  group?: boolean;
  /** "hosted" for a workspace of the account web service. */
  deployment?: string | null;
  cloudClaudeLogin?: boolean;
  authMode?: string | null;
}

/**
 * Whether "/login" belongs in the menu: everywhere except a hosted workspace,
 * unless that workspace signs in to Claude through the account service and
 * bills the subscription.
 */
export function loginOffered(ctx: MenuContext): boolean {
  if (ctx.deployment !== "hosted") return true;
  return ctx.cloudClaudeLogin === true && ctx.authMode === "subscription";
}

/** The rows the menu shows for the text in the box; none unless it starts with "/". */
export function commandMenuRows(text: string, ctx: MenuContext = {}): SlashCommand[] {
  if (!text.startsWith("/")) return [];
  const typed = text.toLowerCase();
  const table = ctx.group ? GROUP_SLASH_COMMANDS : SLASH_COMMANDS;
  return table.filter(
    (row) => row.command.startsWith(typed) && (row.command !== "/login" || ctx.group || loginOffered(ctx)),
  );
}

/** The text a row fills into the box: the command, and a blank when it takes arguments. */
export function filledCommand(row: SlashCommand): string {
  return row.args ? `${row.command} ` : row.command;
}

export type MenuAction =
  | { type: "move"; selected: number }
  | { type: "fill"; text: string }
  | { type: "send"; command: string }
  | { type: "dismiss" };

/**
 * What a key does while the menu shows rows, or null when the menu leaves the
 * key to the box. Up and Down wrap; Tab fills; Enter fills a command that
 * takes arguments and sends any other; Escape dismisses.
 */
export function commandMenuKey(key: string, rows: readonly SlashCommand[], selected: number, shiftKey = false): MenuAction | null {
  if (rows.length === 0) return null;
  const at = Math.min(Math.max(selected, 0), rows.length - 1);
  switch (key) {
    case "ArrowDown":
      return { type: "move", selected: (at + 1) % rows.length };
    case "ArrowUp":
      return { type: "move", selected: (at - 1 + rows.length) % rows.length };
    case "Tab":
      return { type: "fill", text: filledCommand(rows[at]) };
    case "Enter":
      if (shiftKey) return null;
      return rows[at].args ? { type: "fill", text: filledCommand(rows[at]) } : { type: "send", command: rows[at].command };
    case "Escape":
      return { type: "dismiss" };
    default:
      return null;
  }
}
