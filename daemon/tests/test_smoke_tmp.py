import json

async def test_flow(daemon):
    status, body = await daemon.get("/identity", expect=200)
    st, created = await daemon.post("/agents", {"slug": "ana", "name": "Ana"}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    ws = await daemon.ws("/agents/ana/chat?session_slug=main")
    await ws.send_str(json.dumps({"message": "demo tools"}))
    frames = []
    while True:
        msg = await ws.receive(timeout=10)
        f = json.loads(msg.data)
        frames.append(f)
        if f.get("event_type") in ("TurnCompleted", "TurnFailed") or f.get("type") == "error":
            break
    print([f.get("event_type") or f.get("type") for f in frames])
    print(frames[-1])
    st, agents = await daemon.get("/agents", expect=200)
    print(agents)
    st, chats = await daemon.get("/agents/ana/chats", expect=200)
    print(chats)
    st, hist = await daemon.get(f"/agents/ana/lcm/conversations/{chats[0]['conversation_id']}/messages?include_tools=true", expect=200)
    print(hist)
    await ws.close()
