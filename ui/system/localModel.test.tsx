import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, ApiError } from "../core/api";
import type { LocalModelSettings } from "../core/api/catalogue";
import { resetDeploymentState, useDeploymentStore } from "../core/deployment";
import { LocalModelSection } from "./LocalModelSection";
import type { ProviderContext } from "./ProvidersTab";

const settle = () => act(async () => {});
const ctx: ProviderContext = {
  connected: true,
  authSignedOut: false,
  authMessage: null,
  signingIn: false,
  onClaudeLogin: () => {},
  hosted: false,
  authMode: "openrouter",
  cloudClaudeLogin: false,
  engines: {},
  repliesFrom: null,
};

const fresh: LocalModelSettings = {
  base_url: "http://127.0.0.1:8080/v1",
  saved: false,
  default_base_url: "http://127.0.0.1:8080/v1",
  model: null,
  key_set: false,
  active: false,
  environment: null,
};

const el = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const input = (selector: string) => el<HTMLInputElement>(selector)!;

beforeEach(() => resetDeploymentState());
afterEach(() => vi.restoreAllMocks());

describe("the local model server section", () => {
  it("saves the address with a key typed once, reads the server's models and saves the one chosen", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue(fresh);
    const save = vi
      .spyOn(api, "saveLocalModel")
      .mockRejectedValueOnce(new ApiError(422, '{"detail":"Put the key in the key field, not in the address"}'));
    const models = vi.spyOn(api, "getLocalModelModels").mockResolvedValue({ base_url: "http://127.0.0.1:11434/v1", models: [{ id: "qwen", owned_by: null }] });
    render(<LocalModelSection {...ctx} />);
    await settle();
    expect(input("[data-local-address]").value).toBe("http://127.0.0.1:8080/v1");
    expect(models).not.toHaveBeenCalled(); // nothing saved, nothing to ask

    fireEvent.change(input("[data-local-address]"), { target: { value: "http://me:pw@127.0.0.1:11434/v1" } });
    fireEvent.change(input("[data-local-key]"), { target: { value: "  sk-local  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Put the key in the key field, not in the address");
    expect(input("[data-local-key]").value).toBe("  sk-local  "); // a refusal loses nothing

    const saved = { ...fresh, base_url: "http://127.0.0.1:11434/v1", saved: true, key_set: true, model: "old-model" };
    save.mockResolvedValueOnce(saved);
    fireEvent.change(input("[data-local-address]"), { target: { value: " http://127.0.0.1:11434/v1 " } });
    fireEvent.keyDown(input("[data-local-key]"), { key: "Enter" });
    await settle();
    expect(save).toHaveBeenLastCalledWith({ base_url: "http://127.0.0.1:11434/v1", api_key: "sk-local" });
    expect(input("[data-local-key]").value).toBe("");
    expect(el("[data-local-key-stored]")?.textContent).toContain("•••••••• (set)");
    expect(models).toHaveBeenCalledTimes(1);
    // The saved model the server no longer lists stays choosable, marked.
    const options = [...document.querySelectorAll("[data-local-model] option")].map((o) => o.textContent);
    expect(options).toEqual(["Choose a model", "old-model · not listed by the server", "qwen"]);

    save.mockResolvedValueOnce({ ...saved, model: "qwen" });
    fireEvent.change(el("[data-local-model]")!, { target: { value: "qwen" } });
    await settle();
    expect(save).toHaveBeenLastCalledWith({ base_url: "http://127.0.0.1:11434/v1", model: "qwen" });
    expect(el<HTMLSelectElement>("[data-local-model]")!.value).toBe("qwen");
  });

  it("shows the server's own words when the list or the test fails, and the answer when it works", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue({ ...fresh, saved: true, model: "qwen" });
    vi.spyOn(api, "getLocalModelModels").mockRejectedValue(new ApiError(502, '{"detail":"Can\'t reach the server at http://127.0.0.1:8080/v1"}'));
    const test = vi
      .spyOn(api, "testLocalModel")
      .mockResolvedValueOnce({ ok: false, model: "qwen", reply: null, latency_ms: null, error: "The server answered 404: model 'qwen' not found" });
    render(<LocalModelSection {...ctx} />);
    await settle();
    expect(el("[data-local-models-error]")?.textContent).toBe("Can't reach the server at http://127.0.0.1:8080/v1");
    fireEvent.click(screen.getByRole("button", { name: "Test connection" }));
    await settle();
    expect(test).toHaveBeenLastCalledWith("qwen");
    expect(el('[data-local-test-result="failed"]')?.textContent).toBe("The server answered 404: model 'qwen' not found");
    test.mockResolvedValueOnce({ ok: true, model: "qwen", reply: "ok", latency_ms: 42, error: null });
    fireEvent.click(screen.getByRole("button", { name: "Test connection" }));
    await settle();
    expect(el('[data-local-test-result="ok"]')?.textContent).toBe("qwen answered in 42 ms: “ok”");
  });

  it("uses the server for all agents (OpenRouter steps back) and says which agents could not switch", async () => {
    useDeploymentStore.getState().update({ auth_mode: "openrouter" });
    vi.spyOn(api, "getLocalModel").mockResolvedValue({ ...fresh, saved: true, model: "qwen" });
    vi.spyOn(api, "getLocalModelModels").mockResolvedValue({ base_url: fresh.base_url, models: [{ id: "qwen", owned_by: null }] });
    vi.spyOn(api, "useLocalModelForAll").mockResolvedValue({ active: true, auth_mode: "subscription", reload: { failed: ["Bo"] } });
    const release = vi.spyOn(api, "stopLocalModelForAll").mockResolvedValue({ active: false, auth_mode: "subscription", reload: { failed: [] } });
    render(<LocalModelSection {...ctx} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Use for all agents" }));
    await settle();
    expect(useDeploymentStore.getState().authMode).toBe("subscription");
    expect(screen.getByRole("alert").textContent).toBe("Could not update: Bo. They switch when they next start.");
    expect(el("[data-local-active]")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop using for all agents" }));
    await settle();
    expect(release).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("status").textContent).toBe("Agents are back on their own providers.");
    expect(screen.getByRole("button", { name: "Use for all agents" })).toBeTruthy();
  });
});
