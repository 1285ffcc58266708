import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { createAgentCommand, shellQuote, sidecarLaunchCommand, sidecarPort, TOKEN_FILE_EXPR } from "./shellCommands";

/** What a POSIX shell makes of the words: each printed by printf and ended with a NUL. */
function shellWords(words: string): string[] {
  return execFileSync("/bin/sh", ["-c", `printf '%s\\0' ${words}`], { encoding: "utf8" }).split("\0").slice(0, -1);
}

describe("shellQuote", () => {
  it.each(["plain", "with space", "it's", "'", "$HOME and `id` and $(id)", "a\\b\"c", "new\nline", "", "--flag"])(
    "%j comes back from the shell unchanged",
    (value) => expect(shellWords(shellQuote(value))).toEqual([value]),
  );
});

describe("createAgentCommand", () => {
  it("quotes the body, reads the token from the token file and never embeds one", () => {
    const command = createAgentCommand("my-agent")!;
    expect(command).toContain(`-d '{"slug":"my-agent"}'`);
    expect(command).toContain(TOKEN_FILE_EXPR);
    expect(command).not.toMatch(/Bearer [A-Za-z0-9_-]{16,}/);
  });

  it.each(["Bad Slug", "x'; rm -rf ~; '", "", "-x", "a".repeat(65)])("refuses the slug %j", (slug) => expect(createAgentCommand(slug)).toBeNull());

  it("finds the token file under each data-directory variable", () => {
    const where = (env: Record<string, string>) =>
      execFileSync("/bin/sh", ["-c", `printf '%s' ${TOKEN_FILE_EXPR}`], { encoding: "utf8", env: { PATH: process.env.PATH ?? "", HOME: "/h", ...env } });
    expect(where({})).toBe("/h/.local/share/Tamsel/auth/quord_token.json");
    expect(where({ XDG_DATA_HOME: "/x" })).toBe("/x/Tamsel/auth/quord_token.json");
    expect(where({ QUOR_DATA_DIR: "/q" })).toBe("/q/auth/quord_token.json");
    expect(where({ TAMSEL_DATA_DIR: "/t", QUOR_DATA_DIR: "/q" })).toBe("/t/auth/quord_token.json");
  });
});

describe("sidecar launch card", () => {
  it.each([
    ["http://127.0.0.1:3100", 3100],
    ["http://localhost:8080/path", 8080],
    ["http://127.0.0.1", null],
    ["http://127.0.0.1:80", 80],
    ["http://127.0.0.1:0", null],
    ["http://127.0.0.1:99999", null],
    ["not a url", null],
    ["ftp://127.0.0.1:21", null],
  ])("%s has the port %j", (url, port) => expect(sidecarPort(url)).toBe(port));

  it("quotes a repository path with quotes, spaces and $ so the shell reads it back exactly", () => {
    const repo = `/home/o'neil/my repo/$HOME/"x"`;
    const card = sidecarLaunchCommand(repo, 9410, "http://127.0.0.1:3100");
    const lines = card.command.split(" &&\n");
    expect(lines).toHaveLength(5);
    expect(lines[0]).toBe(`cd ${shellQuote(repo)}`);
    expect(shellWords(lines[0].slice(3))).toEqual([repo]);
    expect(lines[1]).toBe("export QUOR_AGENT_WA_URL='http://127.0.0.1:9410/whatsapp/sidecar' QUOR_SIDECAR_GROUPS=1");
    expect(lines[2]).toBe("export QUOR_SIDECAR_PORT='3100'");
    expect(lines[4]).toBe("npm start");
    expect(card).toMatchObject({ portMissing: false, repoMissing: false });
  });

  it("leaves placeholders where the repository or the port is missing, and the shell refuses to run it", () => {
    const card = sidecarLaunchCommand(null, 9410, "http://127.0.0.1");
    expect(card).toMatchObject({ portMissing: true, repoMissing: true });
    expect(card.command).toContain("cd <path to sidecars/whatsapp-web>");
    expect(card.command).toContain("QUOR_SIDECAR_PORT=<no usable port in sidecar_url>");
    expect(() => execFileSync("/bin/sh", ["-n", "-c", card.command], { stdio: "pipe" })).toThrow();
  });
});
