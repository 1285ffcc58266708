// The outside addresses the account sections open. A sign-in address comes
// from the daemon and is opened in the user's browser, so it is accepted only
// when it can lead nowhere but the service's own sign-in page. One check
// serves every service; each names its hosts and authorize paths.

const MAX_URL_LENGTH = 8_192;
// White space and C0/C1 control characters.
const UNSAFE_CHARS = /[\s\u0000-\u001f\u007f-\u009f]/;

/** The host of ChatGPT's authorization service. */
export const CHATGPT_AUTH_HOST = "auth.openai.com";
export const ANTIGRAVITY_DOCS_URL = "https://antigravity.google/docs/get-started";
export const OPENROUTER_ACTIVITY_URL = "https://openrouter.ai/activity";

interface SignInPage {
  hosts: ReadonlySet<string>;
  paths: ReadonlySet<string>;
  /** The address must carry a query (the service's sign-in request). */
  needsQuery: boolean;
}

const CLAUDE_SIGN_IN: SignInPage = {
  hosts: new Set(["claude.ai", "claude.com"]),
  paths: new Set(["/oauth/authorize", "/cai/oauth/authorize"]),
  needsQuery: true,
};

const CHATGPT_SIGN_IN: SignInPage = {
  hosts: new Set([CHATGPT_AUTH_HOST]),
  paths: new Set(["/oauth/authorize"]),
  needsQuery: false,
};

/**
 * `value` when it is https on one of the page's hosts and paths, and carries
 * nothing that could smuggle credentials, another port or a fragment; else null.
 */
function safeSignInUrl(value: unknown, page: SignInPage): string | null {
  if (typeof value !== "string" || value === "" || value.length > MAX_URL_LENGTH) return null;
  if (UNSAFE_CHARS.test(value) || value.includes("#")) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || !page.hosts.has(url.hostname)) return null;
  if (url.username !== "" || url.password !== "" || url.port !== "") return null;
  if (page.needsQuery && url.search.length <= 1) return null;
  return page.paths.has(url.pathname) ? value : null;
}

/**
 * The Claude sign-in address (the desktop's and the hosted workspace's Claude
 * Code alike) when it is safe to show and open, else null: https on claude.ai
 * or claude.com, an authorize path and a query.
 */
export function safeClaudeLoginUrl(value: unknown): string | null {
  return safeSignInUrl(value, CLAUDE_SIGN_IN);
}

/** The ChatGPT sign-in address when it is safe to open, else null: https on the authorization service's host and its authorize path. */
export function safeChatGptSignInUrl(value: unknown): string | null {
  return safeSignInUrl(value, CHATGPT_SIGN_IN);
}
