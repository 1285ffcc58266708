import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import {
  deploymentPatch,
  isSigningOutOfCloud,
  logOutOfCloud,
  loginUrl,
  resetDeploymentState,
  useDeploymentStore,
  useIsHosted,
} from "./deployment";

beforeEach(() => resetDeploymentState());
afterEach(() => vi.restoreAllMocks());

describe("deployment state", () => {
  it("starts unknown and local", () => {
    expect(useDeploymentStore.getState()).toMatchObject({ deployment: null, authMode: null, cloudClaudeLogin: false, engines: {} });
    expect(renderHook(() => useIsHosted()).result.current).toBe(false);
  });

  it("takes present members and keeps the rest, step by step", () => {
    const { update } = useDeploymentStore.getState();
    const snap = () => {
      const { deployment, authMode, cloudClaudeLogin, engines } = useDeploymentStore.getState();
      return { deployment, authMode, cloudClaudeLogin, engines };
    };
    update({
      deployment: "hosted",
      auth_mode: "subscription",
      claude_cloud_login: true,
      engines: { codex: { available: true, connected: false, auth_state: "signed_out" } },
      auth_state: "ok",
    });
    expect(snap()).toEqual({
      deployment: "hosted",
      authMode: "subscription",
      cloudClaudeLogin: true,
      engines: { codex: { available: true, connected: false, auth_state: "signed_out" } },
    });
    update({ auth_mode: null, deployment: null, engines: null });
    expect(snap().authMode).toBe("subscription");
    expect(snap().deployment).toBe("hosted");
    update({ auth_mode: "api_key" });
    expect(snap()).toMatchObject({ authMode: "api_key", deployment: "hosted", cloudClaudeLogin: true });
    update({ claude_cloud_login: false, deployment: "local" });
    expect(snap()).toMatchObject({ cloudClaudeLogin: false, deployment: "local" });
    update(null);
    update(undefined);
    expect(snap().authMode).toBe("api_key");
  });

  it("ignores members of the wrong type and malformed engines", () => {
    expect(deploymentPatch({ deployment: 1, auth_mode: {}, claude_cloud_login: "yes", engines: [] })).toEqual({});
    expect(deploymentPatch({ engines: { gemini: "x", codex: { available: "y", connected: true } } })).toEqual({
      engines: { codex: { connected: true } },
    });
    expect(deploymentPatch("hosted")).toEqual({});
    expect(deploymentPatch({ replies_from: "demo" })).toEqual({});
    expect(deploymentPatch({ replies_from: { model: "x" } })).toEqual({});
    expect(deploymentPatch({ replies_from: { provider: "local_server", model: 7 } })).toEqual({ repliesFrom: { provider: "local_server", model: null } });
    expect(deploymentPatch({ replies_from: { provider: "demo", model: "demo" } })).toEqual({ repliesFrom: { provider: "demo", model: "demo" } });
  });

  it("keeps the daemon's reason an engine cannot be used", () => {
    const reply = {
      engines: {
        codex: { available: false, reason: "Install Codex CLI to connect ChatGPT." },
        gemini: { available: true, reason: null },
        odd: { available: false, reason: 42 },
      },
    };
    expect(deploymentPatch(reply).engines).toEqual({
      codex: { available: false, reason: "Install Codex CLI to connect ChatGPT." },
      gemini: { available: true, reason: null },
      odd: { available: false },
    });
  });

  it("an answer equal to the last leaves the state untouched; a changed one lands", () => {
    const reply = {
      deployment: "local",
      auth_mode: "subscription",
      claude_cloud_login: false,
      engines: { codex: { available: true, connected: true, auth_state: "ok" }, gemini: { available: false, reason: null } },
    };
    const { update } = useDeploymentStore.getState();
    update(reply);
    const before = useDeploymentStore.getState();
    const listener = vi.fn();
    const unsubscribe = useDeploymentStore.subscribe(listener);
    update(structuredClone(reply));
    expect(listener).not.toHaveBeenCalled();
    expect(useDeploymentStore.getState()).toBe(before);

    update({ ...structuredClone(reply), engines: { ...reply.engines, codex: { available: true, connected: false, auth_state: "signed_out" } } });
    unsubscribe();
    const after = useDeploymentStore.getState();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(after.engines.codex).toEqual({ available: true, connected: false, auth_state: "signed_out" });
    expect(after.engines).not.toBe(before.engines);
    // Only the member that changed is replaced.
    expect(after.authMode).toBe("subscription");
  });

  it("useIsHosted follows the state", () => {
    const { result } = renderHook(() => useIsHosted());
    act(() => useDeploymentStore.getState().update({ deployment: "hosted" }));
    expect(result.current).toBe(true);
  });
});

describe("loginUrl", () => {
  it.each([
    ["x/y", "", "/_login?next=x%2Fy"],
    ["tamsel://localhost/", "", "/_login?next=tamsel%3A%2F%2Flocalhost%2F"],
    ["/a?b=c&d", "https://accounts.example", "https://accounts.example/login?next=%2Fa%3Fb%3Dc%26d"],
    ["/", "https://accounts.example/", "https://accounts.example/login?next=%2F"],
  ])("next %j via %j", (next, service, want) => {
    expect(loginUrl(next, service)).toBe(want);
  });
});

describe("logOutOfCloud", () => {
  it.each([
    ["the sign-out request succeeds", async () => new Response(null, { status: 204 })],
    ["the sign-out request fails", async () => {
      throw new TypeError("Failed to fetch");
    }],
  ])("clears the saved store and leaves for the sign-in page when %s", async (_label, fetchImpl) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const calls: string[] = [];
    const fetchSpy = vi.fn(async (..._args: Parameters<typeof fetch>) => {
      calls.push("logout");
      return fetchImpl();
    });
    await logOutOfCloud({
      origin: "tamsel://localhost",
      fetchImpl: fetchSpy as unknown as typeof fetch,
      clearPersisted: () => {
        calls.push("clear");
      },
      navigate: (url) => calls.push(`go ${url}`),
    });
    expect(fetchSpy).toHaveBeenCalledWith("tamsel://localhost/_logout", { method: "POST", credentials: "same-origin" });
    expect(calls).toEqual(["logout", "clear", "go /_login?next=tamsel%3A%2F%2Flocalhost%2F"]);
    expect(isSigningOutOfCloud()).toBe(true);
  });

  it("still leaves when clearing the saved store fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const navigate = vi.fn();
    await logOutOfCloud({
      origin: "http://x",
      fetchImpl: (async () => new Response(null)) as unknown as typeof fetch,
      clearPersisted: () => {
        throw new Error("storage locked");
      },
      navigate,
    });
    expect(navigate).toHaveBeenCalledWith("/_login?next=http%3A%2F%2Fx%2F");
  });
});
