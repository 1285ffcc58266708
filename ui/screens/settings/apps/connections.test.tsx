import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, ApiError } from "../../../core/api";
import * as bridge from "../../../core/bridge";
import { resetDeploymentState } from "../../../core/deployment";
import { ApiKeysTab } from "../apikeys/ApiKeysTab";
import { RemoteContactsTab } from "../contacts/RemoteContactsTab";
import { OperatorBotTab } from "../operator/OperatorBotTab";
import { AppsTab } from "./AppsTab";
import { stubNotEnforced } from "../../../core/testing/notEnforced";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

beforeEach(() => {
  stubNotEnforced();
  resetDeploymentState();
  vi.spyOn(api, "getAgentConfig").mockResolvedValue({ google: { enabled: true } });
});
afterEach(() => vi.restoreAllMocks());

describe("Connected apps", () => {
  beforeEach(() => {
    vi.spyOn(api, "getTeamsStatus").mockResolvedValue({ connected: false, pending: false });
  });

  it("a played Google sign-in opens nothing, and a landed address needs its code and state", async () => {
    let status: Record<string, unknown> = { enabled: true, app_configured: true, connected: false, pending: false, simulated: true };
    vi.spyOn(api, "getGoogleStatus").mockImplementation(async () => status);
    const open = vi.spyOn(bridge, "openExternalUrl").mockResolvedValue(true);
    vi.spyOn(api, "connectGoogle").mockImplementation(async () => {
      status = { ...status, pending: true };
      return { auth_url: "https://google-sign-in.played.invalid/o/oauth2/v2/auth?state=s1", simulated: true } as never;
    });
    const finish = vi.spyOn(api, "finishGoogle").mockResolvedValue({ enabled: true, connected: true, pending: false, simulated: true, services: ["gmail"] });
    render(<AppsTab {...props} />);
    await settle();
    fireEvent.click(screen.getByText("Connect Google"));
    await settle();
    expect(open).not.toHaveBeenCalled();
    const pending = document.querySelector("[data-google-pending]") as HTMLElement;
    expect(pending.textContent).toContain("This sign-in is simulated");
    expect(pending.querySelector("[data-simulated]")).toBeTruthy();
    fireEvent.change(within(pending).getByRole("textbox"), { target: { value: "http://127.0.0.1:9410/google/callback?state=s1" } });
    fireEvent.click(within(pending).getByText("Finish"));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("That address has no sign-in code in it.");
    expect(finish).not.toHaveBeenCalled();
    fireEvent.change(within(pending).getByRole("textbox"), { target: { value: "http://127.0.0.1:9410/google/callback?code=c&state=s1" } });
    fireEvent.click(within(pending).getByText("Finish"));
    await settle();
    expect(finish).toHaveBeenCalledWith("ana", "http://127.0.0.1:9410/google/callback?code=c&state=s1");
    expect(document.querySelector('[data-google-status="connected"]')?.textContent).toContain("Connected");
  });

  it("refuses to open a Google address that is not Google's sign-in page", async () => {
    vi.spyOn(api, "getGoogleStatus").mockResolvedValue({ enabled: true, app_configured: true, connected: false, pending: false });
    const open = vi.spyOn(bridge, "openExternalUrl").mockResolvedValue(true);
    vi.spyOn(api, "connectGoogle").mockResolvedValue({ auth_url: "https://accounts.google.com.evil.example/auth" });
    render(<AppsTab {...props} />);
    await settle();
    fireEvent.click(screen.getByText("Connect Google"));
    await settle();
    expect(open).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Tamsel received an invalid Google sign-in link, so nothing was opened.");
  });

  it("switching Google on keeps a services entry of the wrong type for the user to mend, and adds the list only when missing", async () => {
    vi.spyOn(api, "getGoogleStatus").mockResolvedValue({ enabled: false, app_configured: true, connected: false, pending: false });
    const put = vi.spyOn(api, "putAgentConfig").mockResolvedValue({} as never);
    for (const [stored, written] of [
      [{ google: { services: "gmail" } }, "gmail"],
      [{ google: {} }, ["gmail", "calendar", "drive", "docs", "sheets", "slides"]],
    ] as const) {
      vi.spyOn(api, "getAgentConfig").mockResolvedValue(structuredClone(stored) as never);
      const { unmount } = render(<AppsTab {...props} />);
      await settle();
      fireEvent.click(document.querySelector('[data-setting="google-enabled"] [role="switch"]')!);
      await settle();
      const doc = put.mock.lastCall![1] as { google: Record<string, unknown> };
      expect(doc.google).toEqual({ enabled: true, services: written });
      unmount();
    }
    // A google entry that is not a block is not replaced: the save is refused with where the problem is.
    put.mockClear();
    vi.spyOn(api, "getAgentConfig").mockResolvedValue({ google: "yes" } as never);
    render(<AppsTab {...props} />);
    await settle();
    fireEvent.click(document.querySelector('[data-setting="google-enabled"] [role="switch"]')!);
    await settle();
    expect(put).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toContain("google in this agent's quor.yaml is not a block");
  });

  it("a played disconnect says no access was ever given, and offers no Google page", async () => {
    vi.spyOn(api, "getGoogleStatus").mockResolvedValue({ enabled: true, app_configured: true, connected: true, account: "a@example.com", simulated: true });
    vi.spyOn(api, "disconnectGoogle").mockResolvedValue({ disconnected: true, still_connected_on: ["Bo"], simulated: true });
    render(<AppsTab {...props} />);
    await settle();
    fireEvent.click(document.querySelector("[data-google-disconnect]")!);
    fireEvent.click(screen.getByText("Yes, disconnect"));
    await settle();
    const done = document.querySelector("[data-google-disconnected]") as HTMLElement;
    expect(done.textContent).toContain("This connection was simulated");
    expect(done.textContent).toContain("These agents still use this Google account: Bo.");
    expect(done.querySelector("[data-simulated]")).toBeTruthy();
    expect(within(done).queryByText("Open Third-party connections")).toBeNull();
  });

  it("outside the desktop app, Teams says where to connect it", async () => {
    vi.spyOn(api, "getGoogleStatus").mockResolvedValue({ enabled: false });
    render(<AppsTab {...props} />);
    await settle();
    const elsewhere = document.querySelector("[data-teams-elsewhere]")!;
    expect(elsewhere.textContent).toContain("Connect Microsoft Teams on the computer running Tamsel’s backend.");
    expect(elsewhere.textContent).toContain("This page is open in a web browser");
  });
});

describe("API keys", () => {
  it("keeps a refused value and refuses hidden or ambiguous names", async () => {
    vi.spyOn(api, "listSecrets").mockResolvedValue({ secrets: [{ key: "stripe", set: false, kind: "api_key" }] });
    const set = vi.spyOn(api, "setSecret").mockRejectedValueOnce(new ApiError(422, '{"detail":"too long"}'));
    render(<ApiKeysTab {...props} />);
    await settle();
    const row = document.querySelector('[data-api-key="stripe"]') as HTMLElement;
    const input = within(row).getByLabelText("Value of stripe") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "sk_live" } });
    fireEvent.click(within(row).getByText("Save"));
    await settle();
    expect(set).toHaveBeenCalledWith("stripe", "sk_live", null);
    expect(input.value).toBe("sk_live");
    expect(within(row).getByRole("alert").textContent).toBe("too long");
    fireEvent.click(screen.getByText("+ Add API Key"));
    for (const [name, message] of [
      ["stripe ", "The name can't start or end with a space."],
      ["my key", "The name can use only letters, numbers, underscore, and dash. No spaces or other characters."],
      ["TAMSEL_OPERATOR_BOT_TOKEN", "The operator bot manages that key. Pick another name."],
    ]) {
      fireEvent.change(document.querySelector("[data-api-key-name]")!, { target: { value: name } });
      fireEvent.change(document.querySelector("[data-api-key-value]")!, { target: { value: "v" } });
      fireEvent.click(document.querySelector("[data-save-api-key]")!);
      await settle();
      expect(within(document.querySelector("[data-add-api-key]") as HTMLElement).getByRole("alert").textContent).toBe(message);
    }
    expect(set).toHaveBeenCalledTimes(1);
  });
});

describe("Operator bot", () => {
  it("saves the ids once each, clears the token once taken, and refuses a bad id", async () => {
    vi.spyOn(api, "getOperatorBot").mockResolvedValue({ user_ids: [], token_set: false, running: false });
    const secret = vi.spyOn(api, "setSecret").mockResolvedValue({});
    const save = vi.spyOn(api, "setOperatorBot").mockResolvedValue({ user_ids: [123, 456], token_set: true, running: true });
    render(<OperatorBotTab {...props} />);
    await settle();
    const ids = document.querySelector("[data-operator-ids]") as HTMLInputElement;
    fireEvent.change(ids, { target: { value: "12a" } });
    fireEvent.click(screen.getByText("Save"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe('"12a" isn\'t a Telegram user ID — they\'re digits only.');
    const token = document.querySelector("[data-operator-token]") as HTMLInputElement;
    fireEvent.change(token, { target: { value: "123:abc" } });
    fireEvent.change(ids, { target: { value: "123, 123 456" } });
    fireEvent.click(screen.getByText("Save"));
    await settle();
    expect(secret).toHaveBeenCalledWith("TAMSEL_OPERATOR_BOT_TOKEN", "123:abc");
    expect(save).toHaveBeenCalledWith([123, 456]);
    expect(token.value).toBe("");
    expect(document.querySelector("[data-operator-state]")?.textContent).toBe("Running");
  });

  it.each([
    [{ sent: 1, failed: [{ user_id: 456, error: "blocked the bot" }] }, "Sent to 1 of 2. 456 didn't get it: blocked the bot."],
    [{ sent: 2, failed: [] }, "Test message sent to everyone — check Telegram."],
  ])("a test message reports %j", async (reply, text) => {
    vi.spyOn(api, "getOperatorBot").mockResolvedValue({ user_ids: [123, 456], token_set: true, running: true });
    vi.spyOn(api, "testOperatorBot").mockResolvedValue(reply as never);
    render(<OperatorBotTab {...props} />);
    await settle();
    fireEvent.click(screen.getByText("Send test message"));
    await settle();
    const note = document.querySelector("[data-operator-test-note]")!;
    expect(note.textContent).toBe(text);
  });
});

describe("Remote contacts", () => {
  it("a question retried after an unclear failure keeps its id", async () => {
    vi.spyOn(api, "remoteContacts").mockResolvedValue({ configured: true, card: { name: "Ana", number: "111122223333" }, contacts: [{ number: "444455556666", name: "Bo", status: "connected" }], exchanges: [] });
    const ask = vi.spyOn(api, "askRemoteContact").mockRejectedValueOnce(new Error("")).mockResolvedValueOnce({});
    render(<RemoteContactsTab {...props} />);
    await settle();
    expect(document.querySelector("[data-card-number]")?.textContent).toBe("1111 2222 3333");
    fireEvent.change(document.querySelector("[data-contact-question]")!, { target: { value: "When?" } });
    fireEvent.click(screen.getByText("Send question"));
    await settle();
    expect(screen.getByText("Couldn’t confirm this change. Refresh contacts to check its status.")).toBeTruthy();
    fireEvent.click(screen.getByText("Send question"));
    await settle();
    const [first, second] = ask.mock.calls;
    expect(first[3]).toMatch(/^[0-9a-f]{32}$/);
    expect(second[3]).toBe(first[3]);
    expect(screen.getByText("Sent the question.")).toBeTruthy();
  });
});
