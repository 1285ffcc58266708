import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { useChatStore } from "../../core/store";
import type { PermissionRequest } from "../../core/store/types";
import { LimitCard, PermissionCard } from "./DecisionCards";

const request: PermissionRequest = {
  event_type: "PermissionRequest",
  tool_use_id: "tu1",
  tool_name: "Bash",
  input_summary: "",
  tool_input: { command: "rm -rf build", description: "Clean the build" },
};

beforeEach(() => {
  useChatStore.setState({ agentPendingPermissions: { ada: { tu1: request } }, agentPendingLimitFallbacks: {} });
});
afterEach(() => vi.restoreAllMocks());

describe("PermissionCard", () => {
  it("sends the chosen decision, disables every button meanwhile, and leaves on success", async () => {
    let finish: () => void = () => {};
    const decide = vi.spyOn(api, "decidePermission").mockImplementation(() => new Promise((r) => (finish = () => r(undefined))));
    render(<PermissionCard request={request} agentSlug="ada" agentName="Ada" chatKey="ada" />);
    expect(screen.getByText("rm -rf build")).toBeTruthy();
    fireEvent.click(screen.getByText("Allow in this chat until restart"));
    expect(decide).toHaveBeenCalledWith("ada", "tu1", "allow", "session");
    for (const label of ["Allow once", "Allow in this chat until restart", "Deny"]) {
      expect(screen.getByText(label).closest("button")!.disabled).toBe(true);
    }
    await act(async () => finish());
    expect(useChatStore.getState().agentPendingPermissions.ada?.tu1).toBeUndefined();
  });

  it("keeps the card and says so when the agent cannot be reached", async () => {
    vi.spyOn(api, "decidePermission").mockRejectedValue(new Error("network"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<PermissionCard request={request} agentSlug="ada" agentName="Ada" chatKey="ada" />);
    await act(async () => {
      fireEvent.click(screen.getByText("Deny"));
    });
    expect(screen.getByText("Could not reach the agent — try again.")).toBeTruthy();
    expect(screen.getByText("Deny").closest("button")!.disabled).toBe(false);
    expect(useChatStore.getState().agentPendingPermissions.ada?.tu1).toBeDefined();
  });
});

describe("LimitCard", () => {
  it("answers the plan-limit question with allow or deny, once", async () => {
    const decide = vi.spyOn(api, "decidePermission").mockResolvedValue(undefined);
    useChatStore.setState({
      agentPendingLimitFallbacks: { ada: { q1: { event_type: "LimitFallbackRequest", request_id: "q1", reset_hint: null, message: "" } } },
    });
    render(
      <LimitCard
        request={{ event_type: "LimitFallbackRequest", request_id: "q1", reset_hint: null, message: "" }}
        agentSlug="ada"
        agentName="Ada"
        chatKey="ada"
      />,
    );
    expect(screen.getByText("Usage limit reached. Continue on API key (metered spend) or Stop?")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText("Stop"));
    });
    expect(decide).toHaveBeenCalledWith("ada", "q1", "deny", "once");
    expect(useChatStore.getState().agentPendingLimitFallbacks.ada?.q1).toBeUndefined();
  });
});
