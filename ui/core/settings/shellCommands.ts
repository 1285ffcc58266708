// Shell commands the settings screens show for the user to copy. Every value
// that comes from a file, the daemon or the user is quoted for a POSIX shell,
// and a command that talks to the daemon reads the access token from the
// token file when it runs: the token itself never appears on screen or in the
// clipboard. Pure.

/** A value as one POSIX shell word: single quotes, each embedded quote written as '\''. */
export function shellQuote(value: string): string {
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

/** An agent slug the daemon accepts. */
export const AGENT_SLUG = /^[a-z0-9](?:[a-z0-9_-]{0,62}[a-z0-9])?$/;

/** Where the token file is, with the same fall-backs as the shell and the daemon. */
export const TOKEN_FILE_EXPR = `"\${TAMSEL_DATA_DIR:-\${QUOR_DATA_DIR:-\${XDG_DATA_HOME:-$HOME/.local/share}/Tamsel}}/auth/quord_token.json"`;

/** The bearer token, read from the token file at the moment the command runs. */
export const TOKEN_EXPR = `$(python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' < ${TOKEN_FILE_EXPR})`;

const DAEMON = "http://127.0.0.1:9410";

/** A curl call of the daemon with a JSON body; the path is fixed text of ours, the body is quoted. */
export function daemonPostCommand(path: string, body: unknown): string {
  return [
    `curl -sS -X POST ${shellQuote(`${DAEMON}${path}`)}`,
    `  -H "Authorization: Bearer ${TOKEN_EXPR}"`,
    `  -H 'Content-Type: application/json'`,
    `  -d ${shellQuote(JSON.stringify(body))}`,
  ].join(" \\\n");
}

/** The command that creates an agent with this slug; null when the slug is not one the daemon accepts. */
export function createAgentCommand(slug: string): string | null {
  if (!AGENT_SLUG.test(slug)) return null;
  return daemonPostCommand("/agents", { slug });
}

export const SIDECAR_REPO_PLACEHOLDER = "<path to sidecars/whatsapp-web>";
export const SIDECAR_PORT_PLACEHOLDER = "<no usable port in sidecar_url>";
export const SIDECAR_SECRET_PLACEHOLDER = "<the secret you saved above>";

/** The port a sidecar URL names explicitly (1–65535), else null. */
export function sidecarPort(sidecarUrl: string): number | null {
  let url: URL;
  try {
    url = new URL(sidecarUrl.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  // URL drops a port that is the scheme's default; the sidecar needs the one written.
  const written = /^[a-z]+:\/\/(?:\[[^\]]*\]|[^/:?#]*)(?::(\d+))?/i.exec(sidecarUrl.trim())?.[1];
  if (written === undefined) return null;
  const port = Number(written);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

export interface SidecarLaunch {
  command: string;
  /** Placeholders stand where values are missing. */
  portMissing: boolean;
  repoMissing: boolean;
}

/**
 * The five-line command that starts the WhatsApp sidecar by hand. Placeholders
 * (in angle brackets) are left unquoted on purpose: the shell refuses them, so
 * a command with a gap cannot run by accident.
 */
export function sidecarLaunchCommand(repoPath: string | null, webhookPort: number | null, sidecarUrl: string): SidecarLaunch {
  const repo = repoPath && repoPath.trim() !== "" ? repoPath : null;
  const port = sidecarPort(sidecarUrl);
  const agentUrl = `http://127.0.0.1:${webhookPort ?? 9410}/whatsapp/sidecar`;
  const lines = [
    `cd ${repo ? shellQuote(repo) : SIDECAR_REPO_PLACEHOLDER}`,
    `export QUOR_AGENT_WA_URL=${shellQuote(agentUrl)} QUOR_SIDECAR_GROUPS=1`,
    `export QUOR_SIDECAR_PORT=${port !== null ? shellQuote(String(port)) : SIDECAR_PORT_PLACEHOLDER}`,
    `export QUOR_SIDECAR_SECRET=${SIDECAR_SECRET_PLACEHOLDER}`,
    "npm start",
  ];
  return { command: lines.join(" &&\n"), portMissing: port === null, repoMissing: repo === null };
}
