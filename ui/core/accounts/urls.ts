// The outside addresses the account sections open. A sign-in address comes
// from the daemon and is opened in the user's browser, so it is accepted only
// when it can lead nowhere but the service's own sign-in page.

import { safeClaudeLoginUrl } from "../api/claudeLogin";

const MAX_URL_LENGTH = 8_192;
// White space and C0/C1 control characters.
const UNSAFE_CHARS = /[\s\u0000-\u001f\u007f-\u009f]/;

/** The host of ChatGPT's authorization service. */
export const CHATGPT_AUTH_HOST = "auth.openai.com";
export const ANTIGRAVITY_DOCS_URL = "https://antigravity.google/docs/get-started";
export const OPENROUTER_ACTIVITY_URL = "https://openrouter.ai/activity";

/**
 * The ChatGPT sign-in address when it is safe to open, else null: https on
 * the authorization service's host, its authorize path, and no user name,
 * password, port or fragment.
 */
export function safeChatGptSignInUrl(value: unknown): string | null {
  if (typeof value !== "string" || value === "" || value.length > MAX_URL_LENGTH) return null;
  if (UNSAFE_CHARS.test(value) || value.includes("#")) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname !== CHATGPT_AUTH_HOST) return null;
  if (url.username !== "" || url.password !== "" || url.port !== "") return null;
  return url.pathname === "/oauth/authorize" ? value : null;
}

/** The hosted workspace's Claude Code sign-in goes to the same Anthropic pages as the desktop's. */
export function safeAnthropicSignInUrl(value: unknown): string | null {
  return safeClaudeLoginUrl(value);
}
