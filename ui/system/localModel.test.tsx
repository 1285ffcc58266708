import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, ApiError } from "../core/api";
import { FRESH_LOCAL_MODEL } from "../core/testing/localModel";
import { resetDeploymentState, useDeploymentStore } from "../core/deployment";
import { LocalModelSection } from "./LocalModelSection";

const settle = () => act(async () => {});

const fresh = FRESH_LOCAL_MODEL;

const el = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const input = (selector: string) => el<HTMLInputElement>(selector)!;

const NOTHING_FOUND = { servers: [], others: [], ports: [11434, 8080, 1234, 8000] };
const OLLAMA = "http://127.0.0.1:11434/v1";
const LOCKED = "http://127.0.0.1:1234/v1";

beforeEach(() => {
  resetDeploymentState();
  vi.spyOn(api, "detectLocalServers").mockResolvedValue(NOTHING_FOUND);
});
afterEach(() => vi.restoreAllMocks());

describe("the local model server section", () => {
  it("saves the address with a key typed once, reads the server's models and saves the one chosen", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue(fresh);
    const save = vi
      .spyOn(api, "saveLocalModel")
      .mockRejectedValueOnce(new ApiError(422, '{"detail":"Put the key in the key field, not in the address"}'));
    const models = vi.spyOn(api, "getLocalModelModels").mockResolvedValue({ base_url: "http://127.0.0.1:11434/v1", models: [{ id: "qwen", owned_by: null }] });
    render(<LocalModelSection />);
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
    render(<LocalModelSection />);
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
    render(<LocalModelSection />);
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

  it("offers the servers found on this computer, one with a key typed for it, and says what else answered", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue(fresh);
    vi.spyOn(api, "detectLocalServers").mockResolvedValue({
      servers: [
        { base_url: OLLAMA, port: 11434, kind: "Ollama", state: "ready", models: ["qwen2.5:7b", "llama3.2:3b"], in_use: false },
        { base_url: LOCKED, port: 1234, kind: null, state: "needs_key", models: [], in_use: false },
      ],
      others: [{ address: "127.0.0.1:8080", port: 8080, problem: "127.0.0.1:8080 answers, but not as a model server." }],
    });
    const listed = vi
      .spyOn(api, "listLocalModelsWithKey")
      .mockRejectedValueOnce(new ApiError(502, '{"detail":"The model server refused the API key (HTTP 401). Check the key in Settings."}'))
      .mockResolvedValueOnce({ base_url: LOCKED, models: [{ id: "mistral-7b", owned_by: null }] });
    const use = vi.spyOn(api, "useLocalServer").mockResolvedValue({ active: true, auth_mode: "subscription", reload: { failed: [] } });
    vi.spyOn(api, "getLocalModelModels").mockResolvedValue({ base_url: OLLAMA, models: [{ id: "llama3.2:3b", owned_by: null }] });
    const ready = vi.fn();
    render(<LocalModelSection setup onReady={ready} />);
    await settle();
    const ollama = `[data-local-server="${OLLAMA}"]`;
    const locked = `[data-local-server="${LOCKED}"]`;
    expect(el(ollama)?.textContent).toContain("Found Ollama at http://127.0.0.1:11434/v1 with 2 models.");
    expect(el(locked)?.textContent).toContain("Found a model server at http://127.0.0.1:1234/v1. It needs a key.");
    expect(el("[data-local-other]")?.textContent).toBe("127.0.0.1:8080 answers, but not as a model server.");
    // Something usable was found: the address form waits until asked for.
    expect(el("[data-local-address]")).toBeNull();
    expect(el("[data-local-manual]")).toBeTruthy();

    fireEvent.change(input(`${locked} [data-local-found-key]`), { target: { value: "sk-wrong" } });
    fireEvent.click(el(`${locked} [data-local-check-key]`)!);
    await settle();
    expect(el(`${locked} [data-local-found-error]`)?.textContent).toBe("The model server refused the API key (HTTP 401). Check the key in Settings.");
    expect(input(`${locked} [data-local-found-key]`).value).toBe("sk-wrong"); // a refused key stays to be corrected
    fireEvent.change(input(`${locked} [data-local-found-key]`), { target: { value: " sk-right " } });
    fireEvent.click(el(`${locked} [data-local-check-key]`)!);
    await settle();
    expect(listed).toHaveBeenLastCalledWith(LOCKED, "sk-right");
    fireEvent.click(el(`${locked} [data-local-use-found]`)!);
    await settle();
    expect(use).toHaveBeenLastCalledWith({ base_url: LOCKED, model: "mistral-7b", api_key: "sk-right" });
    expect(ready).toHaveBeenCalledTimes(1);

    fireEvent.change(el(`${ollama} [data-local-found-model]`)!, { target: { value: "llama3.2:3b" } });
    fireEvent.click(el(`${ollama} [data-local-use-found]`)!);
    await settle();
    expect(use).toHaveBeenLastCalledWith({ base_url: OLLAMA, model: "llama3.2:3b" });
    expect(screen.getByRole("status").textContent).toBe("Every agent now runs on llama3.2:3b.");
  });

  it("keeps the address form when nothing usable is found or the look fails", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue(fresh);
    vi.spyOn(api, "detectLocalServers").mockRejectedValueOnce(new TypeError("Failed to fetch")).mockResolvedValueOnce({
      servers: [{ base_url: OLLAMA, kind: "Ollama", state: "empty", models: [] }],
      others: [],
    });
    render(<LocalModelSection setup onReady={() => {}} />);
    await settle();
    expect(el("[data-local-look-error]")?.textContent).toBe("Couldn't look for model servers: Failed to fetch");
    expect(el("[data-local-address]")).toBeTruthy();
    fireEvent.click(el("[data-local-look-again]")!);
    await settle();
    expect(el(`[data-local-server="${OLLAMA}"]`)?.textContent).toContain("but it lists no models yet");
    expect(el("[data-local-use-found]")).toBeNull();
    expect(el("[data-local-address]")).toBeTruthy();
  });

  it("says how to start a server when none answers", async () => {
    vi.spyOn(api, "getLocalModel").mockResolvedValue(fresh);
    render(<LocalModelSection setup />);
    await settle();
    expect(el("[data-local-none]")?.textContent).toBe(
      "No model server found on this computer. Start one, for instance Ollama (ollama serve) or llama.cpp's server (llama-server -m model.gguf), then look again.",
    );
    expect(el("[data-local-address]")).toBeTruthy();
  });
});
