import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ChatHeader, StopAgentControl } from "./ChatHeader";

describe("the header's stop control", () => {
  it("is named for stopping the agent, so it cannot be taken for the composer's stop", () => {
    render(<ChatHeader agent={null} connected status="idle" onStopAgent={() => undefined} />);
    const stop = screen.getByRole("button", {
      name: "Stop this agent (halts its background crons, heartbeats & inbox until re-enabled)",
    });
    expect(stop.textContent).toBe("Stop");
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
  });

  it("keeps a label that already names the agent", () => {
    render(<StopAgentControl agentName="Ada" disabled={false} onStop={() => undefined} label="Stop Ada" />);
    expect(screen.getByRole("button", { name: "Stop Ada" })).toBeTruthy();
  });
});
