import { describe, expect, it } from "vitest";
import { safeChatGptSignInUrl, safeClaudeLoginUrl } from "./urls";

describe("sign-in addresses opened outside the app", () => {
  it.each([
    ["https://auth.openai.com/oauth/authorize?client_id=x&state=y", true],
    ["https://auth.openai.com/oauth/authorize", true],
    ["https://AUTH.OPENAI.COM/oauth/authorize?x=1", true],
    ["http://auth.openai.com/oauth/authorize?x=1", false],
    ["https://auth.openai.com:8443/oauth/authorize?x=1", false],
    ["https://auth.openai.com/oauth/authorize?x=1#frag", false],
    ["https://user:pw@auth.openai.com/oauth/authorize?x=1", false],
    ["https://user@auth.openai.com/oauth/authorize?x=1", false],
    ["https://auth.openai.com.evil.example/oauth/authorize?x=1", false],
    ["https://evil.example/oauth/authorize?x=1", false],
    ["https://auth.openai.com/oauth/authorize/x?x=1", false],
    ["https://auth.openai.com/login?x=1", false],
    ["https://auth.openai.com/oauth/authorize?x=1 2", false],
    ["https://auth.openai.com/oauth/authorize?x=\u0085", false],
    ["javascript:alert(1)//https://auth.openai.com/oauth/authorize", false],
    ["/oauth/authorize?x=1", false],
    [`https://auth.openai.com/oauth/authorize?x=${"a".repeat(8200)}`, false],
    ["http://127.0.0.1:9410/oauth/authorize", false],
    [null, false],
    [42, false],
  ])("ChatGPT: %s → %s", (value, ok) => {
    expect(safeChatGptSignInUrl(value)).toBe(ok ? value : null);
  });

  // The desktop's sign-in and the hosted workspace's Claude Code go to the same pages.
  it.each([
    ["https://claude.ai/oauth/authorize?code=true&client_id=abc&state=xyz", true],
    ["https://claude.com/cai/oauth/authorize?code=true", true],
    ["https://CLAUDE.AI/oauth/authorize?x=1", true],
    ["http://claude.ai/oauth/authorize?x=1", false],
    ["https://evil.example/oauth/authorize?x=1", false],
    ["https://auth.openai.com/oauth/authorize?x=1", false],
    ["https://claude.ai.evil.example/oauth/authorize?x=1", false],
    ["https://sub.claude.ai/oauth/authorize?x=1", false],
    ["https://signin.simulated.invalid/oauth/authorize?x=1", false],
    ["https://claude.ai/oauth/authorize", false],
    ["https://claude.ai/oauth/authorize?", false],
    ["https://claude.ai/login?x=1", false],
    ["https://claude.ai/oauth/authorize/?x=1", false],
    ["https://user:pw@claude.ai/oauth/authorize?x=1", false],
    ["https://user@claude.ai/oauth/authorize?x=1", false],
    ["https://claude.ai:8443/oauth/authorize?x=1", false],
    ["https://claude.ai/oauth/authorize?x=1#frag", false],
    ["https://claude.ai/oauth/authorize?x=1#", false],
    ["https://claude.ai/oauth/authorize?x=1 2", false],
    ["https://claude.ai/oauth/authorize?x=1\n", false],
    ["https://claude.ai/oauth/authorize?x=\u0085", false],
    ["/oauth/authorize?x=1", false],
    ["javascript:alert(1)//https://claude.ai/oauth/authorize?x=1", false],
    [`https://claude.ai/oauth/authorize?x=${"a".repeat(8200)}`, false],
    ["", false],
    [null, false],
    [42, false],
  ])("Claude: %j → %s", (value, ok) => {
    expect(safeClaudeLoginUrl(value)).toBe(ok ? value : null);
  });
});
