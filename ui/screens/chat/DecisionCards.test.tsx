import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import type { PermissionRequest } from "../../core/store/types";
import { lastAnnounced } from "../common/Announcer";
import { LimitCard, PermissionCard } from "./DecisionCards";

const ask = (id: string, tool = "Bash"): PermissionRequest => ({
  event_type: "PermissionRequest",
  tool_use_id: id,
  tool_name: tool,
  input_summary: "",
  tool_input: { command: "rm -rf build", description: "Clean the build" },
});
const request = ask("tu1");

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("PermissionCard", () => {
  it("sends the chosen decision, disables every button meanwhile, and leaves on success", async () => {
    let finish: () => void = () => {};
    const decide = vi.spyOn(api, "decidePermission").mockImplementation(() => new Promise((r) => (finish = () => r(undefined))));
    const onDecided = vi.fn();
    render(<PermissionCard request={request} agentSlug="ada" agentName="Ada" onDecided={onDecided} />);
    expect(screen.getByText("rm -rf build")).toBeTruthy();
    fireEvent.click(screen.getByText("Allow in this chat until restart"));
    expect(decide).toHaveBeenCalledWith("ada", "tu1", "allow", "session");
    for (const label of ["Allow once", "Allow in this chat until restart", "Deny"]) {
      expect(screen.getByText(label).closest("button")!.disabled).toBe(true);
    }
    await act(async () => finish());
    expect(onDecided).toHaveBeenCalledTimes(1);
  });

  it("keeps the card and says so when the agent cannot be reached", async () => {
    vi.spyOn(api, "decidePermission").mockRejectedValue(new Error("network"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const onDecided = vi.fn();
    render(<PermissionCard request={request} agentSlug="ada" agentName="Ada" onDecided={onDecided} />);
    await act(async () => {
      fireEvent.click(screen.getByText("Deny"));
    });
    expect(screen.getByText("Could not reach the agent — try again.")).toBeTruthy();
    expect(screen.getByText("Deny").closest("button")!.disabled).toBe(false);
    expect(onDecided).not.toHaveBeenCalled();
  });

  it("is named by its question and announced when it arrives", () => {
    render(<PermissionCard request={ask("tu2", "Write")} agentSlug="ada" agentName="Ada" onDecided={() => {}} />);
    expect(screen.getByRole("region", { name: "Ada wants to run Write" })).toBeTruthy();
    expect(lastAnnounced()).toBe("Needs you: Ada wants to run Write");
  });

  it("takes the keyboard from an empty message box, never from one being written in", () => {
    const box = document.body.appendChild(Object.assign(document.createElement("textarea"), { value: "half a thought" }));
    box.setAttribute("data-composer-input", "");
    box.focus();
    const { unmount } = render(<PermissionCard request={ask("tu3")} agentSlug="ada" agentName="Ada" onDecided={() => {}} />);
    expect(document.activeElement).toBe(box);
    unmount();
    box.value = "";
    render(<PermissionCard request={ask("tu4")} agentSlug="ada" agentName="Ada" onDecided={() => {}} />);
    expect(document.activeElement).toBe(document.querySelector('[data-tool-use-id="tu4"]'));
  });

  it("hands the keyboard to the next card once answered, and to the message box after the last", async () => {
    vi.spyOn(api, "decidePermission").mockResolvedValue(undefined);
    const box = document.body.appendChild(document.createElement("textarea"));
    const cards = [ask("a1"), ask("a2")];
    const show = (list: PermissionRequest[]) => (
      <div>
        {list.map((r) => (
          <PermissionCard key={r.tool_use_id} request={r} agentSlug="ada" agentName="Ada" onDecided={() => {}} afterAnswer={() => box} />
        ))}
      </div>
    );
    const { rerender } = render(show(cards));
    const allowOnce = (id: string) => document.querySelector(`[data-tool-use-id="${id}"] [data-decision="once"]`) as HTMLButtonElement;
    allowOnce("a1").focus();
    await act(async () => fireEvent.click(allowOnce("a1")));
    rerender(show([cards[1]]));
    expect(document.activeElement).toBe(document.querySelector('[data-tool-use-id="a2"]'));
    // The last one is settled elsewhere (the daemon's word takes it off) while the keyboard is on it.
    allowOnce("a2").focus();
    rerender(show([]));
    expect(document.activeElement).toBe(box);
  });
});

describe("LimitCard", () => {
  it("answers the plan-limit question with allow or deny, once", async () => {
    const decide = vi.spyOn(api, "decidePermission").mockResolvedValue(undefined);
    const onDecided = vi.fn();
    render(
      <LimitCard
        request={{ event_type: "LimitFallbackRequest", request_id: "q1", reset_hint: null, message: "" }}
        agentSlug="ada"
        agentName="Ada"
        onDecided={onDecided}
      />,
    );
    expect(screen.getByText("Usage limit reached. Continue on API key (metered spend) or Stop?")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText("Stop"));
    });
    expect(decide).toHaveBeenCalledWith("ada", "q1", "deny", "once");
    expect(onDecided).toHaveBeenCalledTimes(1);
  });
});
