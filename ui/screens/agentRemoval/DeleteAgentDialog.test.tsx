import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { ApiError } from "../../core/api/base";
import { useDeploymentStore } from "../../core/deployment";
import { useToast } from "../common/Toast";
import { WorkspaceSection } from "./AgentFilesSections";
import { DeleteAgentDialog } from "./DeleteAgentDialog";

const ana = { slug: "ana", name: "Ana" };

function withShell(answers: Record<string, unknown>) {
  const invoke = vi.fn(async (command: string) => {
    if (command in answers) return answers[command];
    throw new Error(`unexpected ${command}`);
  });
  window.__TAMSEL__ = { invoke };
  return invoke;
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

beforeEach(() => {
  useDeploymentStore.setState({ deployment: "local" });
  useToast.setState({ message: null });
});

afterEach(() => {
  delete window.__TAMSEL__;
  vi.restoreAllMocks();
});

describe("deleting an agent", () => {
  it("needs a folder for the copy choice, chosen through the shell", async () => {
    const invoke = withShell({ backend_is_local: true, "dialog:choose_folder": "/home/me/backups" });
    const del = vi.spyOn(api, "deleteAgent").mockResolvedValue({ deleted: true });
    const onDeleted = vi.fn();
    render(<DeleteAgentDialog agent={ana} isLast={false} onClose={() => {}} onDeleted={onDeleted} />);
    await settle();
    expect(screen.getByRole("heading", { name: "Delete Ana?" })).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/Copy files somewhere else, then remove/));
    const confirm = screen.getByRole("button", { name: "Delete agent" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(screen.getByText("No folder selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose folder…" }));
    await settle();
    expect(invoke).toHaveBeenCalledWith("dialog:choose_folder", { title: "Choose a backup folder for Ana" });
    expect(screen.getByText("/home/me/backups")).toBeTruthy();
    fireEvent.click(confirm);
    await settle();
    expect(del).toHaveBeenCalledWith("ana", { deleteWorkspace: true, copyTo: "/home/me/backups" });
    expect(useToast.getState().message).toBe("Ana was deleted. Its files were moved to /home/me/backups.");
    expect(onDeleted).toHaveBeenCalledWith("ana");
  });

  it("cannot choose a folder outside the shell", async () => {
    render(<DeleteAgentDialog agent={ana} isLast={false} onClose={() => {}} />);
    fireEvent.click(screen.getByLabelText(/Copy files somewhere else/));
    const choose = screen.getByRole("button", { name: "Choose folder…" }) as HTMLButtonElement;
    expect(choose.disabled).toBe(true);
    expect(choose.title).toBe("Only available on the computer running Tamsel's backend");
  });

  it("warns about the last agent and shows no toast after deleting it", async () => {
    vi.spyOn(api, "deleteAgent").mockResolvedValue({ deleted: true });
    render(<DeleteAgentDialog agent={ana} isLast onClose={() => {}} />);
    expect(screen.getByText("This is your last agent. After you delete it, Tamsel goes back to the setup screen.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/Delete agent and its files/));
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    await settle();
    expect(api.deleteAgent).toHaveBeenCalledWith("ana", { deleteWorkspace: true, copyTo: null });
    expect(useToast.getState().message).toBeNull();
  });

  it("shows a failure and lets the user try again", async () => {
    vi.spyOn(api, "deleteAgent").mockRejectedValueOnce(new ApiError(409, JSON.stringify({ detail: "could not remove the agent's files: busy" })));
    const onClose = vi.fn();
    render(<DeleteAgentDialog agent={ana} isLast={false} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("could not remove the agent's files: busy");
    expect((screen.getByRole("button", { name: "Delete agent" }) as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete agent" }));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("keeps Tab inside the dialog, counting the choices as one stop", () => {
    render(<DeleteAgentDialog agent={ana} isLast={false} onClose={() => {}} />);
    const keep = screen.getByLabelText(/Remove agent, keep its files/);
    expect(document.activeElement).toBe(keep);
    const remove = screen.getByLabelText(/Delete agent and its files/);
    fireEvent.click(remove);
    remove.focus();
    fireEvent.keyDown(remove, { key: "Tab", shiftKey: true });
    const confirm = screen.getByRole("button", { name: "Delete agent" });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(confirm, { key: "Tab" });
    expect(document.activeElement).toBe(remove);
  });

  it("offers no copy in a hosted workspace", () => {
    useDeploymentStore.setState({ deployment: "hosted" });
    render(<DeleteAgentDialog agent={ana} isLast={false} onClose={() => {}} />);
    expect(screen.queryByLabelText(/Copy files/)).toBeNull();
    expect(screen.getByText("Permanently deletes the agent's files from your workspace.")).toBeTruthy();
  });
});

describe("the workspace folder", () => {
  it("opens <directory>/workspace through the shell's opener", async () => {
    const invoke = withShell({ backend_is_local: true, "opener:open_path": null });
    render(<WorkspaceSection directory="/data/agents/ana" />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Open workspace folder" }));
    await settle();
    expect(invoke).toHaveBeenCalledWith("opener:open_path", { path: "/data/agents/ana/workspace" });
  });

  it("stays disabled when the daemon is not this shell's own", async () => {
    withShell({ backend_is_local: false });
    render(<WorkspaceSection directory="/data/agents/ana" />);
    await settle();
    const button = screen.getByRole("button", { name: "Open workspace folder" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("Only available on the computer running Tamsel's backend");
  });
});
