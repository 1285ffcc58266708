import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { daemonHealth } from "../../core/daemonHealth";
import type { AgentRecord } from "../../core/store/types";
import { GatePanel } from "./GatePanel";

const agent = (slug: string, name: string): AgentRecord => ({
  id: slug,
  slug,
  name,
  emoji: "",
  configLoaded: true,
  status: "stopped",
  directory: "",
  hidden: false,
  mainHumanOnTelegram: false,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("GatePanel", () => {
  it("explains a blocking record that has no effect, and never shows one agent's problems for another", async () => {
    let answerBo: (v: { config_errors: never[] }) => void = () => {};
    vi.spyOn(api, "getAgentConfigErrors").mockImplementation((slug: string) =>
      slug === "ada"
        ? Promise.resolve({ config_errors: [{ field: "engine", reason: "unknown runtime", blocks_start: true }] } as never)
        : new Promise((resolve) => (answerBo = resolve)),
    );
    const gate = { kind: "stopped", retryCount: 0 };
    const { rerender } = render(<GatePanel gate={gate} agent={agent("ada", "Ada")} onStart={() => {}} onReEnable={() => {}} />);
    await act(async () => {});
    expect(screen.getByText("It can't start until this is fixed in its quor.yaml:")).toBeTruthy();
    expect(screen.getByText(/unknown runtime\./)).toBeTruthy();

    rerender(<GatePanel gate={gate} agent={agent("bo", "Bo")} onStart={() => {}} onReEnable={() => {}} />);
    expect(screen.queryByText(/unknown runtime/)).toBeNull();
    expect(screen.getByText("Start the agent to begin chatting.")).toBeTruthy();
    await act(async () => answerBo({ config_errors: [] }));
    expect(screen.getByText("Bo is not running")).toBeTruthy();
  });
});

describe("GatePanel while Tamsel's engine is away", () => {
  afterEach(() => daemonHealth.store.setState({ kind: "ok" }, true));

  it("offers no start that cannot work, and offers it again once the engine is back", async () => {
    vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({ config_errors: [] } as never);
    act(() => daemonHealth.store.setState({ kind: "restarting" }, true));
    render(<GatePanel gate={{ kind: "stopped", retryCount: 0 }} agent={agent("ada", "Ada")} onStart={() => {}} onReEnable={() => {}} />);
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Start Ada" })).toBeNull();
    expect(screen.getByText(/Waiting for Tamsel's engine to come back/)).toBeTruthy();
    act(() => daemonHealth.store.setState({ kind: "ok" }, true));
    expect(screen.getByRole("button", { name: "Start Ada" })).toBeTruthy();
  });
});
