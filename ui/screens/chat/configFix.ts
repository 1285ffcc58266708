// How the stopped-agent panels explain a quor.yaml that keeps an agent from
// starting: one line per problem and a sentence that says how to fix it.

export interface ConfigProblem {
  field: string;
  reason: string;
  effect: string;
  blocks_start?: boolean;
}

/** Adds a full stop unless the text already ends with closing punctuation. */
export function withStop(text: string): string {
  const t = text.trim();
  if (t === "") return t;
  return /[.!?…]["'”’)\]]*$/.test(t) ? t : `${t}.`;
}

/** The text after the field on a problem's line: " — " is drawn between them. */
export function problemText(p: ConfigProblem): string {
  return [withStop(p.reason), withStop(p.effect)].filter((s) => s !== "").join(" ");
}

/**
 * The records of a configuration-problems reply that keep the agent from
 * starting. The daemon may leave out the effect (or send something that is not
 * text); such a member reads as empty instead of breaking the panel.
 */
export function blockingProblems(reply: unknown): ConfigProblem[] {
  const list = typeof reply === "object" && reply !== null ? (reply as { config_errors?: unknown }).config_errors : undefined;
  if (!Array.isArray(list)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return list
    .filter((p): p is Record<string, unknown> => typeof p === "object" && p !== null && p.blocks_start === true && typeof p.field === "string" && p.field !== "")
    .map((p) => ({ field: p.field as string, reason: text(p.reason), effect: text(p.effect), blocks_start: true }));
}

const CORRECTED_FIELDS = new Set(["engine", "codex", "gemini"]);

/** Fields whose value is wrong (fixed in place) versus blocks that are missing or broken (written back). */
function isCorrectedField(field: string): boolean {
  return CORRECTED_FIELDS.has(field) || field.includes(".");
}

/**
 * The fix sentence, ending with the panel's own tail (for instance ", then
 * start Ada."), followed by a warning against deleting whole blocks.
 */
export function fixSentence(problems: readonly ConfigProblem[], tail: string, agentName: string): string {
  const corrected = problems.filter((p) => isCorrectedField(p.field)).map((p) => p.field);
  const rewritten = problems.filter((p) => !isCorrectedField(p.field)).map((p) => p.field);
  let sentence = "Open quor.yaml and";
  if (corrected.length > 0) {
    sentence += ` correct ${corrected.join(", ")} as ${corrected.length === 1 ? "its line above says" : "their lines above say"}`;
  }
  if (corrected.length > 0 && rewritten.length > 0) sentence += ", and";
  if (rewritten.length > 0) {
    sentence += ` ${rewritten.length === 1 ? "write " : "write each of "}${rewritten.join(", ")} back as a block of settings (indented key: value lines)`;
  }
  sentence += tail;

  const plain = problems.filter((p) => !p.field.includes("."));
  if (plain.length > 0) {
    const what = plain.length > 1 ? "any of them" : problems.length === 1 ? "it" : plain[0].field;
    const itOrThey = plain.length === 1 ? "it" : "they";
    sentence += ` Deleting ${what} is not a fix: ${agentName} would start on default settings, without what ${itOrThey} held.`;
  }
  return sentence;
}
