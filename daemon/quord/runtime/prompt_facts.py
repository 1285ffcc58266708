"""What an agent's system prompt is built from, gathered the same way for its turns and for the preview."""

from __future__ import annotations

import logging
import os
import stat
from typing import Optional, Protocol

from ..agentconfig import display_name
from ..beneath import Tree
from ..inter_agent import InterAgent
from ..prompt import MEMORY_FILE, PromptFacts, SkillNote
from ..storage import Storage, StorageError
from ..tools import Workspace

log = logging.getLogger("quord.runtime")

MAX_MEMORY_BYTES = 256 * 1024


class SkillIndex(Protocol):
    def active_skills(self, slug: str, config: dict) -> list[SkillNote]:
        """The skills switched on for the agent, in the order its prompt lists them."""


def workspace_of(storage: Storage, slug: str) -> Workspace:
    """The agent's workspace as its tools see it: Tamsel's own secrets are never inside it."""
    return Workspace(storage.workspace_dir(slug), forbidden_dirs=[storage.auth_dir], data_root=storage.root)


def workspace_tree(storage: Storage, slug: str) -> Tree:
    """The agent's workspace as the daemon itself works in it: beneath its root, never through a link."""
    return Tree(storage.agent_dir(slug), "workspace", shown="workspace")


def read_workspace_text(storage: Storage, slug: str, name: str, limit: int = MAX_MEMORY_BYTES) -> Optional[str]:
    """The first ``limit`` bytes of a text file of the workspace; None when it is missing, not a regular
    file, or a link stands on the way."""
    try:
        fd = workspace_tree(storage, slug).open(name, os.O_RDONLY | os.O_NONBLOCK)
    except (FileNotFoundError, StorageError):
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return os.read(fd, limit).decode("utf-8", "replace")
    except OSError:
        return None
    finally:
        os.close(fd)


def gather(storage: Storage, slug: str, config: dict, *, skills: Optional[SkillIndex],
           workspace: Optional[Workspace] = None) -> PromptFacts:
    workspace = workspace or workspace_of(storage, slug)
    notes: list[SkillNote] = []
    if skills is not None:
        try:
            notes = skills.active_skills(slug, config)
        except (OSError, StorageError) as e:
            log.warning("could not list the skills of %s: %s", slug, e)
    inter = InterAgent.of(config)
    agents = []
    if inter.enabled:
        for other in sorted(inter.may_start):
            try:
                if other == slug or not storage.agent_exists(other):
                    continue  # an entry that names no agent here allows nothing
                other_config, _ = storage.read_config(other)
            except StorageError:
                continue
            agents.append((other, display_name(other_config, other)))
    return PromptFacts(agent_name=display_name(config, slug), config=config, soul=storage.read_soul(slug) or "",
                       workspace=workspace.real_root, memory=read_workspace_text(storage, slug, MEMORY_FILE),
                       skills=tuple(notes), agents=tuple(agents), inter_agent=inter.enabled)
