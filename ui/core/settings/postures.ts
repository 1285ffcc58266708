// Permission postures: what an agent may do without asking first.

export type PostureMode = "plan" | "default" | "acceptEdits" | "bypassPermissions";

export interface Posture {
  mode: PostureMode;
  label: string;
  subLabel: string | null;
  flag: "recommended" | "dangerous" | null;
  description: string;
}

export const POSTURES: readonly Posture[] = [
  {
    mode: "plan",
    label: "Plan",
    subLabel: "Read-only",
    flag: null,
    description: "Explores and proposes a plan, but never edits files or runs commands. The safest mode; cannot modify any files.",
  },
  {
    mode: "default",
    label: "Ask first",
    subLabel: "Default & Recommended",
    flag: "recommended",
    description:
      "Pauses and waits for your approval before editing a file or running a command. You'll see exactly what it wants to do and can allow or deny each action. Nothing runs until you say so.",
  },
  {
    mode: "acceptEdits",
    label: "Auto-edit",
    subLabel: null,
    flag: null,
    description:
      "Automatically approves file edits, but still pauses to ask before running commands. Faster when you're actively reviewing its work.",
  },
  {
    mode: "bypassPermissions",
    label: "Full Permissions",
    subLabel: "⚠ Dangerous",
    flag: "dangerous",
    description:
      "Runs everything — file edits, commands, all tools — with no approval prompts. There are no hard gates before modifying files. Only use this for agents you trust in a safe environment.",
  },
];

export const ASK_FIRST: Posture = POSTURES[1];

/** Modes the daemon may report that never ask: they are full permissions under another name. */
const FULL_PERMISSION_ALIASES = new Set(["bypassPermissions", "auto", "dontAsk"]);

/**
 * The posture a reported mode is, or null for a mode this interface does not
 * know: such a mode is shown by its own name rather than passed off as one of
 * the four.
 */
export function activePostureMode(mode: string | null | undefined): PostureMode | null {
  const m = mode ?? "";
  if (m === "" || m === "default") return "default";
  if (m === "plan" || m === "acceptEdits") return m;
  if (FULL_PERMISSION_ALIASES.has(m)) return "bypassPermissions";
  return null;
}

/** The short label on pills. */
export function postureShortLabel(mode: string | null | undefined): string {
  switch (activePostureMode(mode)) {
    case "plan":
      return "Read Only";
    case "default":
      return "Ask First";
    case "acceptEdits":
      return "Auto-Edit";
    case "bypassPermissions":
      return "Full Permissions";
    default:
      return String(mode);
  }
}

/** How full the posture mark is drawn: 0 outlined, 0.5 half, 0.75 three-quarters, 1 filled. */
export function postureFill(mode: string | null | undefined): number {
  switch (activePostureMode(mode)) {
    case "plan":
      return 0;
    case "default":
      return 0.5;
    case "acceptEdits":
      return 0.75;
    default:
      return 1;
  }
}
