"""The system prompt: what the Prompt sections route shows is what every engine sends."""

import os

from helpers import kind, make_agent, run_turn

SETTINGS = {
    "persona_axes": {"warmth": 4},
    "team": [{"name": "Sam", "keys": ["telegram:42"]}],
    "inter_agent": {"enabled": True, "can_initiate_with": ["agent:bo", "agent:ghost"]},
    "skills": {"disabled": ["essentials:daily-plan"]},
    "prompt_sections": {"channels": {"enabled": False, "content": ""},
                        "safety": {"enabled": True, "content": "## Safety\nNever delete anything."}},
}


async def _agent(daemon, **config):
    await make_agent(daemon, "bo", start=False)
    await make_agent(daemon, "ana", start=False, name="Ana")
    await daemon.patch("/agents/ana/config", {**SETTINGS, **config}, expect=200)
    daemon.storage.write_soul("ana", "# Ana\nLoves tea.")
    (daemon.storage.workspace_dir("ana") / "MEMORY.md").write_text("- 2025-03-01: Sam takes his tea black.\n")
    await daemon.post("/agents/ana/start", expect=200)
    _, preview = await daemon.get("/agents/ana/prompt-sections", expect=200)
    return preview


def _check_sections(preview):
    shown = {s["key"]: s for s in preview["sections"]}
    assert list(shown)[:4] == ["identity", "soul", "persona", "tools"]
    assert shown["channels"]["rendered"] == "" and shown["channels"]["overridden"] is True
    assert shown["safety"]["rendered"] == "## Safety\nNever delete anything." and shown["safety"]["overridden"]
    assert "Sam takes his tea black" in shown["memory"]["rendered"]
    assert "Sam (telegram:42)" in shown["team"]["rendered"]
    # Only agents that exist are offered; the stale entry allows nothing.
    assert "Bo (agent:bo)" in shown["agents"]["rendered"] and "ghost" not in shown["agents"]["rendered"]
    skills = shown["skills"]["rendered"]
    assert "essentials:tidy-notes" in skills and "daily-plan" not in skills
    assert preview["text"] == "\n\n".join(s["rendered"] for s in preview["sections"] if s["rendered"])
    return shown


async def test_the_openai_engine_sends_the_prompt_the_route_shows(daemon, model_server):
    preview = await _agent(daemon, openai={"base_url": model_server.base_url, "model": "local-7b"})
    shown = _check_sections(preview)
    assert str(daemon.storage.workspace_dir("ana")) in shown["tools"]["rendered"]
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hi")
    system = model_server.requests[0]["body"]["messages"][0]
    assert system == {"role": "system", "content": preview["text"]}


async def test_the_demo_engine_is_given_the_prompt_the_route_shows(daemon):
    preview = await _agent(daemon, engine="demo")
    shown = _check_sections(preview)
    # The demo engine offers none of the daemon's tools, so its prompt has no tools section.
    assert shown["tools"]["rendered"] == ""
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo prompt")
    reply = frames[-1]["response"]
    assert reply.split("````text\n", 1)[1].rsplit("\n````", 1)[0] == preview["text"]


async def test_claude_code_is_given_the_prompt_the_route_shows(daemon, claude_code):
    preview = await _agent(daemon)
    _check_sections(preview)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hello")
    assert kind(frames[-1]) == "TurnCompleted"
    # Claude Code sends its own system prompt with the agent's appended.
    assert preview["text"] in claude_code.api.system_text(0)


async def test_a_section_switched_off_or_replaced_changes_the_next_request(daemon, model_server):
    await _agent(daemon, openai={"base_url": model_server.base_url, "model": "local-7b"})
    await daemon.put("/agents/ana/prompt-sections/soul", {"enabled": False}, expect=200)
    await daemon.put("/agents/ana/prompt-sections/identity", {"enabled": True, "content": "## Identity\nYou are Bob."},
                     expect=200)
    await daemon.put("/agents/ana/prompt-sections/safety", {"enabled": True, "content": ""}, expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hi")
    sent = model_server.requests[0]["body"]["messages"][0]["content"]
    assert sent.startswith("## Identity\nYou are Bob.\n\n") and "Loves tea." not in sent
    assert "Never delete anything." not in sent and "waits for your person's OK" in sent
    _, preview = await daemon.get("/agents/ana/prompt-sections", expect=200)
    assert preview["text"] == sent
    await daemon.put("/agents/ana/prompt-sections/nonsense", {"enabled": False}, expect=404)


async def test_a_memory_file_that_links_out_is_not_read(daemon, model_server, tmp_path):
    outside = tmp_path / "private.txt"
    outside.write_text("the user's bank password")
    await _agent(daemon, openai={"base_url": model_server.base_url, "model": "local-7b"})
    memory = daemon.storage.workspace_dir("ana") / "MEMORY.md"
    memory.unlink()
    os.symlink(outside, memory)
    _, preview = await daemon.get("/agents/ana/prompt-sections", expect=200)
    assert "bank password" not in preview["text"] and "MEMORY.md holds nothing yet." in preview["text"]


async def test_a_stopped_agent_shows_its_sections_without_text(daemon):
    await make_agent(daemon, "ana", start=False)
    _, preview = await daemon.get("/agents/ana/prompt-sections", expect=200)
    assert preview["rendered"] is False and "text" not in preview
    assert all(s["rendered"] is None for s in preview["sections"])
