import { describe, expect, it } from "vitest";
import {
  apiKeyRows,
  checkContactNumber,
  checkLandedAddress,
  contactNumber,
  groupedNumber,
  managedNameProblem,
  newQuestionId,
  parseOperatorIds,
  questionIdFor,
  safeGoogleSignInUrl,
  safeMicrosoftSignInUrl,
  servicesAfter,
  testMessageText,
} from "./connections";
import { readAppSecrets } from "./tools";

describe("sign-in addresses", () => {
  it.each([
    ["https://accounts.google.com/o/oauth2/v2/auth?state=x", true],
    ["http://accounts.google.com/o/oauth2/v2/auth", false],
    ["https://accounts.google.com.evil.example/o/oauth2", false],
    ["https://user@accounts.google.com/o/oauth2", false],
    ["https://accounts.google.com:8443/o/oauth2", false],
    ["https://google-sign-in.played.invalid/o/oauth2/v2/auth", false],
    ["javascript:alert(1)", false],
    ["https://accounts.google.com/ o", false],
  ])("Google %j opens: %s", (url, ok) => expect(safeGoogleSignInUrl(url) !== null).toBe(ok));

  it.each([
    ["https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true],
    ["https://login.microsoftonline.com.example/x", false],
    ["https://microsoft-sign-in.played.invalid/t/oauth2", false],
  ])("Microsoft %j opens: %s", (url, ok) => expect(safeMicrosoftSignInUrl(url) !== null).toBe(ok));

  it.each([
    ["http://127.0.0.1:9410/google/callback?code=abc&state=s1", true],
    ["  http://localhost:1/cb?error=access_denied&state=s1 ", true],
    ["http://127.0.0.1:9410/google/callback?state=s1", "no sign-in code"],
    ["http://127.0.0.1:9410/google/callback?code=abc", "no sign-in state"],
    ["https://evil.example/cb?code=a&state=b", "it starts with http://127.0.0.1"],
    ["not an address", "it starts with http://127.0.0.1"],
  ])("landed %j", (text, want) => {
    const out = checkLandedAddress(text);
    if (want === true) expect(out.ok).toBe(true);
    else expect(!out.ok && out.message).toContain(want);
  });
});

describe("Google services", () => {
  it("writes known services in order and keeps unknown ones after them", () => {
    expect(servicesAfter(["drive", "tasks", "gmail"], "calendar", true)).toEqual(["gmail", "calendar", "drive", "tasks"]);
    expect(servicesAfter(["drive", "tasks", 7], "drive", false)).toEqual(["tasks", 7]);
  });
});

describe("API keys", () => {
  const secrets = readAppSecrets({
    secrets: [
      { key: "ANTHROPIC_API_KEY", set: false },
      { key: "TAMSEL_OPERATOR_BOT_TOKEN", set: true },
      { key: "TAMSEL_CRM_TOKEN", set: true, kind: "connection", label: "Tamsel CRM" },
      { key: "stripe", set: true, kind: "api_key" },
    ],
  });
  it("hides keys other screens manage and refuses their names", () => {
    expect(apiKeyRows(secrets).map((s) => s.key)).toEqual(["TAMSEL_CRM_TOKEN", "stripe"]);
    expect(managedNameProblem("TAMSEL_CRM_TOKEN", secrets)).toBe("Tamsel CRM manages that key. Pick another name.");
    expect(managedNameProblem("OPENROUTER_API_KEY", secrets)).toBe("AI providers manages that key. Pick another name.");
    expect(managedNameProblem("stripe", secrets)).toBeNull();
  });
});

describe("operator bot", () => {
  it.each([
    ["123, 123 456", { ok: true, ids: [123, 456] }],
    ["  ", { ok: true, ids: [] }],
    ["12a", { ok: false, message: '"12a" isn\'t a Telegram user ID — they\'re digits only.' }],
    ["0", { ok: false, message: '"0" isn\'t a Telegram user ID — they\'re digits only.' }],
    ["-5", { ok: false, message: '"-5" isn\'t a Telegram user ID — they\'re digits only.' }],
    ["9007199254740993", { ok: false, message: '"9007199254740993" isn\'t a Telegram user ID — they\'re digits only.' }],
  ])("%j", (text, result) => expect(parseOperatorIds(text)).toEqual(result));

  it("tells who did not get the test", () => {
    expect(testMessageText({ sent: 3, failed: [] }, 3)).toBe("Test message sent to everyone — check Telegram.");
    expect(testMessageText({ sent: 2, failed: [{ user_id: 42, error: "blocked the bot" }] }, 3)).toBe("Sent to 2 of 3. 42 didn't get it: blocked the bot.");
  });
});

describe("remote contacts", () => {
  it.each([
    ["Greenhouse bot\n1234 5678 9012", "123456789012"],
    ["1234-5678-9012\n\n  ", "123456789012"],
    ["123456789012", "123456789012"],
    ["", ""],
  ])("the number of %j is %j", (text, number) => expect(contactNumber(text)).toBe(number));

  it.each([
    ["1234 5678 901", "Enter all 12 digits from the contact card."],
    ["Bob\n1234 5678 9012 3", "Enter all 12 digits from the contact card."],
    ["111122223333", "Enter the other agent’s number."],
    ["444455556666", "This number is already in your contacts."],
  ])("refuses %j", (text, message) => expect(checkContactNumber(text, "111122223333", ["444455556666"])).toEqual({ ok: false, message }));

  it("groups numbers in fours", () => expect(groupedNumber("123456789012")).toBe("1234 5678 9012"));

  it("makes version-4 ids of 32 lowercase hex digits", () => {
    const id = newQuestionId(() => new Uint8Array(16).fill(0xff));
    expect(id).toBe("ffffffffffff4fffbfffffffffffffff");
    expect(newQuestionId()).toMatch(/^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/);
  });

  it("keeps a question's id while its text is unchanged, so a retry is not asked twice", () => {
    let n = 0;
    const make = () => `id${++n}`;
    const first = questionIdFor(null, "When?", make);
    expect(questionIdFor(first, "When?", make)).toBe(first);
    expect(questionIdFor(first, "When exactly?", make)).toEqual({ text: "When exactly?", id: "id2" });
  });
});
