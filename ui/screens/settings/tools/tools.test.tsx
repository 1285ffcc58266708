import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, ApiError } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { resetDeploymentState } from "../../../core/deployment";
import { ToolsTab } from "./ToolsTab";
import { stubNotEnforced } from "../../../core/testing/notEnforced";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

function daemon(initial: AgentConfig) {
  const state = { doc: structuredClone(initial), puts: [] as Array<{ doc: AgentConfig; description?: string | null }> };
  vi.spyOn(api, "getAgentConfig").mockImplementation(async () => structuredClone(state.doc));
  vi.spyOn(api, "putAgentConfig").mockImplementation(async (_id, doc, description) => {
    state.puts.push({ doc, description });
    state.doc = structuredClone(doc);
    return { reloaded: null } as never;
  });
  return state;
}

const section = (role: string) => document.querySelector(`[data-settings-section="${role}"]`) as HTMLElement;

beforeEach(() => {
  stubNotEnforced();
  resetDeploymentState();
  vi.spyOn(api, "listAgentSecrets").mockResolvedValue({ secrets: [] });
  vi.spyOn(api, "listBrowserSessions").mockResolvedValue({ sessions: [] });
  vi.spyOn(api, "listSecrets").mockResolvedValue({ secrets: [{ key: "brave_main", set: true, kind: "search_provider", provider: "brave" }, { key: "exa2", set: true, kind: "search_provider", provider: "exa" }] });
});
afterEach(() => vi.restoreAllMocks());

describe("Tools tab", () => {
  it("swaps two search keys, and puts the old order back when the daemon refuses", async () => {
    daemon({});
    vi.spyOn(api, "getWebSearch").mockResolvedValue({ enabled: true, key_order: ["brave_main", "exa2"] });
    const put = vi.spyOn(api, "setWebSearch").mockResolvedValueOnce({ reloaded: true }).mockRejectedValueOnce(new ApiError(422, '{"detail":"nope"}'));
    render(<ToolsTab {...props} />);
    await settle();
    const rows = () => [...section("web-access").querySelectorAll("[data-search-key]")].map((r) => r.getAttribute("data-search-key"));
    fireEvent.click(within(section("web-access").querySelector('[data-search-key="brave_main"]')!).getByLabelText("Move up"));
    await settle();
    expect(put).not.toHaveBeenCalled();
    fireEvent.click(within(section("web-access").querySelector('[data-search-key="brave_main"]')!).getByLabelText("Move down"));
    await settle();
    expect(put).toHaveBeenLastCalledWith("ana", { key_order: ["exa2", "brave_main"] });
    expect(rows()).toEqual(["exa2", "brave_main"]);
    fireEvent.click(within(section("web-access").querySelector('[data-search-key="exa2"]')!).getByLabelText("Move down"));
    await settle();
    expect(rows()).toEqual(["exa2", "brave_main"]);
    expect(within(section("web-access")).getByRole("alert").textContent).toBe("nope");
  });

  it("adding the first domain with the browser on writes only the domains and starts the install", async () => {
    const d = daemon({ browser: { enabled: true, headless: false, extra: "keep" } });
    vi.spyOn(api, "getWebSearch").mockResolvedValue({ enabled: true, key_order: [] });
    vi.spyOn(api, "getBrowserProvisionStatus").mockResolvedValue({ state: "not_installed", running: false });
    const provision = vi.spyOn(api, "provisionBrowser").mockResolvedValue({ state: "installing", running: true, simulated: true } as never);
    render(<ToolsTab {...props} />);
    await settle();
    // Meanwhile another screen turned on headless in the file: the domain write must not undo it.
    d.doc = { browser: { ...(d.doc.browser as object), headless: true } };
    const input = section("browser").querySelector("[data-domain-input]") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "ftp://example.com" } });
    expect(section("browser").textContent).toContain("Enter a domain like example.com.");
    fireEvent.change(input, { target: { value: "https://Sub.Example.com:8443/path" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(d.doc).toEqual({ browser: { enabled: true, headless: true, extra: "keep", allowed_origins: ["https://Sub.Example.com:8443/path"] } });
    expect(d.puts[0].description).toBe("Update browser settings");
    expect(provision).toHaveBeenCalledWith("ana");
    expect(section("browser").textContent).toContain("Installing browser… this downloads ~700 MB the first time.");
    expect(section("browser").querySelector("[data-simulated]")).toBeTruthy();
  });

  it("names an unknown agent in its own words, not the daemon's", async () => {
    const gone = new ApiError(404, `{"detail":"agent 'ghost' not found"}`);
    vi.spyOn(api, "getAgentConfig").mockRejectedValue(gone);
    vi.spyOn(api, "getWebSearch").mockRejectedValue(gone);
    render(<ToolsTab {...props} agentId="ghost" />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No agent named 'ghost'.");
    expect(screen.queryByText(/not found/)).toBeNull();
  });
});
