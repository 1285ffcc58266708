"""An agent's system prompt: its sections in order, each from its default builder or the owner's override.

Every engine sends what ``system_prompt`` returns and the Prompt sections tab
shows the same sections, so what the owner reads there is what the model gets.
A section may be switched off (``prompt_sections.<key>.enabled: false``) or
replaced word for word (``prompt_sections.<key>.content``); a replacement is
used as it stands, whatever the section's own conditions (a replaced tools
section shows even on a turn without tools).
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional

# In prompt order: (key, label).
SECTIONS = (
    ("identity", "Identity"),
    ("soul", "Soul file"),
    ("persona", "Personality sliders"),
    ("tools", "Tools"),
    ("skills", "Skills"),
    ("memory", "Memory"),
    ("agents", "Other agents"),
    ("team", "Team"),
    ("channels", "Channels"),
    ("safety", "Safety rules"),
)
MEMORY_FILE = "MEMORY.md"
# How much of MEMORY.md and of the skills rides along with every turn.
MAX_MEMORY_CHARS = 32_000
MAX_SKILL_CHARS = 8_000
MAX_SKILLS_CHARS = 32_000
TOOL_NAMES = ("Read", "LS", "Grep", "Write", "Edit", "Bash")

_SAFETY = {
    "plan": "You are in Plan mode: you may read and search, but you do not change files or run commands. "
            "Propose the change instead.",
    "acceptEdits": "File edits go through without asking. Commands wait for your person's OK before they run.",
    "bypassPermissions": "Your person lets you edit files and run commands without asking. Take care with "
                         "anything that cannot be undone.",
}
_ASK_FIRST = "Changing a file or running a command waits for your person's OK. Explain what you want to do and why."


@dataclass(frozen=True)
class SkillNote:
    """A skill that is switched on for the agent: its qualified name, description and instructions."""

    name: str
    description: str
    body: str = ""
    where: Optional[str] = None  # the file it lives in, when the agent can read it there


@dataclass
class PromptFacts:
    """Everything the sections are built from; one agent's, gathered once per turn."""

    agent_name: str
    config: dict
    soul: str = ""
    workspace: Optional[str] = None
    memory: Optional[str] = None  # MEMORY.md's text; None when the file is missing
    skills: tuple[SkillNote, ...] = ()
    agents: tuple[tuple[str, str], ...] = ()  # (slug, name) of agents it may start a conversation with
    inter_agent: bool = False


@dataclass
class Section:
    key: str
    label: str
    enabled: bool
    overridden: bool
    content: str
    text: str = field(default="")

    def public(self, rendered: bool) -> dict:
        return {"key": self.key, "label": self.label, "enabled": self.enabled, "overridden": self.overridden,
                "content": self.content, "rendered": self.text if rendered else None}


def _identity(facts: PromptFacts, _tools: bool) -> str:
    return (f"## Identity\nYou are {facts.agent_name}, a personal AI agent running in Tamsel on the user's "
            "computer.")


def _soul(facts: PromptFacts, _tools: bool) -> str:
    return f"## Soul\n{facts.soul.strip()}" if facts.soul.strip() else ""


def _persona(facts: PromptFacts, _tools: bool) -> str:
    axes = facts.config.get("persona_axes")
    if not isinstance(axes, dict) or not axes:
        return ""
    lines = [f"- {k}: {v} of 5" for k, v in axes.items() if isinstance(k, str)]
    return "## Personality\n" + "\n".join(lines) if lines else ""


def _tools(facts: PromptFacts, tools: bool) -> str:
    if not tools or facts.workspace is None:
        return ""
    return (f"## Tools\nYour workspace folder is {facts.workspace}. Your tools ({', '.join(TOOL_NAMES)}) work "
            "inside it; paths are relative to it, and nothing outside it can be read or written. Use the tools "
            "when the task needs them.")


def _skills(facts: PromptFacts, _tools: bool) -> str:
    if not facts.skills:
        return ""
    parts = ["## Skills\nThese skills are switched on for you. Follow a skill's instructions when its task "
             "comes up."]
    room = MAX_SKILLS_CHARS
    for skill in facts.skills:
        entry = f"### {skill.name}\n{skill.description.strip()}".rstrip()
        if skill.where:
            entry += f"\n(Its instructions are in {skill.where}.)"
        elif skill.body.strip():
            body = skill.body.strip()
            if len(body) > MAX_SKILL_CHARS:
                body = body[:MAX_SKILL_CHARS] + "\n[…the rest of this skill is cut here]"
            entry += "\n\n" + body
        if len(entry) > room:
            parts.append(f"### {skill.name}\n{skill.description.strip()}"[:room])
            break
        parts.append(entry)
        room -= len(entry)
    return "\n\n".join(parts)


def _memory(facts: PromptFacts, _tools: bool) -> str:
    head = (f"## Memory\nYour long-term notes are in {MEMORY_FILE} in your workspace. Keep what is worth "
            "remembering there: short, dated lines.")
    notes = (facts.memory or "").strip()
    if not notes:
        return head + f"\n\n{MEMORY_FILE} holds nothing yet."
    if len(notes) > MAX_MEMORY_CHARS:
        notes = notes[:MAX_MEMORY_CHARS] + f"\n[…{MEMORY_FILE} goes on; read the rest when it matters]"
    return head + f" What it holds now:\n\n{notes}"


def _agents(facts: PromptFacts, _tools: bool) -> str:
    if not facts.inter_agent:
        return ""
    if not facts.agents:
        return ("## Other agents\nOther agents on this computer may start a conversation with you. You may not "
                "start one with them.")
    names = ", ".join(f"{name} (agent:{slug})" for slug, name in facts.agents)
    return (f"## Other agents\nYou may start a conversation with these agents on this computer: {names}. Other "
            "agents may start one with you.")


def _team(facts: PromptFacts, _tools: bool) -> str:
    team = facts.config.get("team")
    if not isinstance(team, list):
        return ""
    people = []
    for member in team:
        if not isinstance(member, dict) or not isinstance(member.get("name"), str) or not member["name"].strip():
            continue
        keys = [k for k in member.get("keys", []) if isinstance(k, str)] if isinstance(member.get("keys"), list) \
            else []
        people.append(f"- {member['name'].strip()}" + (f" ({', '.join(keys)})" if keys else ""))
    if not people:
        return ""
    return ("## Team\nThese people are on your team. They may see all of your memory and every conversation "
            "when they write to you one-to-one:\n" + "\n".join(people))


def _channels(_facts: PromptFacts, _tools: bool) -> str:
    return ("## Channels\nYou talk with your person in the Tamsel desktop app. Routines, check-ins and the "
            "nightly reflection run in sessions of their own.")


def _safety(facts: PromptFacts, _tools: bool) -> str:
    mode = facts.config.get("permission_mode")
    mode = "bypassPermissions" if mode in ("auto", "dontAsk") else mode
    return "## Safety\n" + _SAFETY.get(mode if isinstance(mode, str) else "", _ASK_FIRST)


_BUILDERS = {"identity": _identity, "soul": _soul, "persona": _persona, "tools": _tools, "skills": _skills,
             "memory": _memory, "agents": _agents, "team": _team, "channels": _channels, "safety": _safety}


def overrides_of(config: dict) -> dict:
    block = config.get("prompt_sections")
    return block if isinstance(block, dict) else {}


def sections(facts: PromptFacts, *, tools: bool) -> list[Section]:
    """Every section in prompt order with the text it puts in this turn's prompt ("" for none).

    ``tools``: the turn offers the daemon's workspace tools (engines with tools of
    their own describe those themselves).
    """
    overrides = overrides_of(facts.config)
    out = []
    for key, label in SECTIONS:
        override = overrides.get(key) if isinstance(overrides.get(key), dict) else {}
        enabled = override.get("enabled", True) is not False
        content = override.get("content") if isinstance(override.get("content"), str) else ""
        if not enabled:
            text = ""
        elif content.strip():
            text = content.strip()
        else:
            text = _BUILDERS[key](facts, tools)
        out.append(Section(key, label, enabled, bool(content) or not enabled, content, text))
    return out


def joined(found: list[Section]) -> str:
    """The prompt the sections make: their texts, in order, a blank line apart."""
    return "\n\n".join(s.text for s in found if s.text)


def system_prompt(facts: PromptFacts, *, tools: bool) -> str:
    """The system prompt of a turn."""
    return joined(sections(facts, tools=tools))
