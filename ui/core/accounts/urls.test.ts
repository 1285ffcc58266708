import { describe, expect, it } from "vitest";
import { safeAnthropicSignInUrl, safeChatGptSignInUrl } from "./urls";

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

  it.each([
    ["https://claude.ai/oauth/authorize?code=true&state=s", true],
    ["https://claude.com/cai/oauth/authorize?code=true", true],
    ["https://auth.openai.com/oauth/authorize?x=1", false],
    ["https://claude.ai.evil.example/oauth/authorize?x=1", false],
    ["http://claude.ai/oauth/authorize?x=1", false],
    ["https://claude.ai/oauth/authorize?x=1#f", false],
    ["https://signin.simulated.invalid/oauth/authorize?x=1", false],
  ])("the workspace's Claude Code: %s → %s", (value, ok) => {
    expect(safeAnthropicSignInUrl(value)).toBe(ok ? value : null);
  });
});
