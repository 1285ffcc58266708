import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, ApiError } from "../../../core/api";
import { resetDeploymentState } from "../../../core/deployment";
import { SkillsTab } from "./SkillsTab";
import { stubNotEnforced } from "../../../core/testing/notEnforced";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

const listing = (active: boolean) => ({
  learning_mode: "ask" as const,
  bundles: [{ name: "office", skills: [{ name: "memo", description: "Writes memos", active, autoload: false, source_path: "/b/memo/SKILL.md" }] }],
  workspace: [{ name: "notes", description: "Keeps notes", status: "active", active: true, provenance: "agent", pending: { id: "p1", kind: "patch", files_changed: ["SKILL.md"], stale: false }, files: [] }],
  archived: [],
});

beforeEach(() => {
  resetDeploymentState();
  stubNotEnforced();
});
afterEach(() => vi.restoreAllMocks());

describe("Skills tab", () => {
  it("toggles a bundle skill, disabled while the toggle runs, and reloads the list", async () => {
    let active = false;
    const list = vi.spyOn(api, "listSkills").mockImplementation(async () => listing(active) as never);
    let finish!: () => void;
    const toggle = vi.spyOn(api, "toggleSkill").mockImplementation(
      () =>
        new Promise((resolve) => {
          finish = () => {
            active = true;
            resolve({});
          };
        }),
    );
    render(<SkillsTab {...props} />);
    await settle();
    expect(screen.getByText("1 of 2 skills active for Ana.")).toBeTruthy();
    const box = screen.getByLabelText("Turn on memo") as HTMLInputElement;
    fireEvent.click(box);
    await settle();
    expect(toggle).toHaveBeenCalledWith("ana", "office", "memo", true);
    expect(box.disabled).toBe(true);
    await act(async () => finish());
    expect((screen.getByLabelText("Turn off memo") as HTMLInputElement).checked).toBe(true);
    expect(list).toHaveBeenCalledTimes(2);
  });

  it("shows a patch proposal as a line diff against the current file and approves it", async () => {
    vi.spyOn(api, "listSkills").mockResolvedValue(listing(true) as never);
    vi.spyOn(api, "getOwnSkillHistory").mockResolvedValue({ current: 1, history: [{ n: 1, by: "agent", kept: true }] });
    vi.spyOn(api, "getOwnSkillBody").mockImplementation(async (_a, _n, o = {}) => (o.proposal ? "# Notes\nnew line\n" : "# Notes\nold line\n"));
    const approve = vi.spyOn(api, "approveOwnSkill").mockResolvedValue({});
    render(<SkillsTab {...props} />);
    await settle();
    fireEvent.click(document.querySelector('[data-own-skill="notes"]')!);
    await settle();
    expect(document.querySelector("[data-diff]")?.textContent).toBe("  # Notes\n- old line\n+ new line\n");
    fireEvent.click(screen.getByText("Approve"));
    await settle();
    expect(approve).toHaveBeenCalledWith("ana", "notes", "p1");
  });

  it("marks a skill whose front matter could not be read and says why in its detail", async () => {
    const bad = "The front matter of SKILL.md isn't valid YAML (line 3), so its name and description can't be read.";
    const broken = listing(true);
    const fine = { ...broken.bundles[0].skills[0], name: "outline", description: "Outlines", front_matter_error: null };
    broken.bundles[0].skills = [{ ...broken.bundles[0].skills[0], description: "", front_matter_error: bad }, fine] as never;
    broken.workspace[0] = { ...broken.workspace[0], pending: null, front_matter_error: bad } as never;
    vi.spyOn(api, "listSkills").mockResolvedValue(broken as never);
    vi.spyOn(api, "getSkillBody").mockResolvedValue("---\nname: [memo\n---\n# Memo\n");
    vi.spyOn(api, "getOwnSkillBody").mockResolvedValue("# Notes\n");
    vi.spyOn(api, "getOwnSkillHistory").mockResolvedValue({ current: 1, history: [] });
    render(<SkillsTab {...props} />);
    await settle();
    expect(document.querySelector('[data-bundle-skill="office:outline"]')?.textContent).toBe("outlineOutlines");
    const marks = document.querySelectorAll("[data-front-matter-mark]");
    expect([...marks].map((m) => [m.textContent, m.getAttribute("title")])).toEqual([
      ["SKILL.md's front matter has a problem", bad],
      ["SKILL.md's front matter has a problem", bad],
    ]);
    fireEvent.click(screen.getByText("memo"));
    await settle();
    expect(document.querySelector("[data-bundle-detail] [data-front-matter-error]")?.textContent).toBe(bad);
    fireEvent.click(document.querySelector('[data-own-skill="notes"]')!);
    await settle();
    expect(document.querySelector("[data-own-detail] [data-front-matter-error]")?.textContent).toBe(bad);
  });

  it("names an unknown agent and offers the command that creates it", async () => {
    vi.spyOn(api, "listSkills").mockRejectedValue(new ApiError(404, '{"detail":"No agent named \'ghost\'."}'));
    render(<SkillsTab {...props} agentId="ghost" />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No agent named 'ghost'.");
    expect(document.querySelector("[data-command] pre")?.textContent).toContain(`-d '{"slug":"ghost"}'`);
  });
});
