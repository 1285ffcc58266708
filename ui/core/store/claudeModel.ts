// Recognises Claude model names, so that the list of models that actually ran
// for an agent only ever holds names the model picker can show.

const FAMILIES = "opus|sonnet|haiku|fable|mythos";
const FAMILY_FIRST = new RegExp(`^claude-(${FAMILIES})((?:-\\d{1,2})+)(?:-(\\d{8}))?$`);
const NUMBER_FIRST = new RegExp(`^claude-(\\d{1,2})(?:-(\\d{1,2}))?-(${FAMILIES})(?:-(\\d{8}))?$`);

export interface ClaudeModel {
  family: string;
  /** The numbers joined with ".", e.g. "4.5". */
  version: string;
  longContext: boolean;
  /** The 8-digit release date, when the name carries one. */
  date?: string;
}

export function parseClaudeModel(name: unknown): ClaudeModel | null {
  if (typeof name !== "string") return null;
  let s = name.toLowerCase().trim();
  const longContext = s.endsWith("[1m]");
  s = s.replace(/\[[^\]]*\]$/, "");
  let m = FAMILY_FIRST.exec(s);
  if (m) {
    const numbers = m[2].split("-").filter((p) => p !== "");
    return withDate({ family: m[1], version: numbers.map(Number).join("."), longContext }, m[3]);
  }
  m = NUMBER_FIRST.exec(s);
  if (m) {
    const numbers = [m[1], m[2]].filter((p): p is string => p !== undefined);
    return withDate({ family: m[3], version: numbers.map(Number).join("."), longContext }, m[4]);
  }
  return null;
}

function withDate(model: ClaudeModel, date: string | undefined): ClaudeModel {
  return date ? { ...model, date } : model;
}
