import { describe, expect, it, vi } from "vitest";
import { EVENT_TYPES, frameChannel, frameName, isEvent, parseFrame } from "./frames";

function sink() {
  return { warn: vi.fn() };
}

describe("parseFrame", () => {
  it.each([
    ["not JSON", "{oops", "[t] parse error"],
    ["not text", new ArrayBuffer(2), "[t] parse error"],
    ["JSON but not an object", "[1,2]", "[t] frame is not an object — skipped"],
    ["JSON null", "null", "[t] frame is not an object — skipped"],
    ["unknown type", '{"type":"mystery"}', '[t] unknown frame type "mystery" — skipped'],
    ["unknown event", '{"event_type":"Teleported"}', '[t] unknown frame type "Teleported" — skipped'],
    ["neither family", '{"text":"hi"}', "[t] unknown frame type null — skipped"],
    ["inherited name", '{"event_type":"toString"}', '[t] unknown frame type "toString" — skipped'],
  ])("skips a frame that is %s and says so", (_label, data, logged) => {
    const log = sink();
    expect(parseFrame(data, "t", log)).toBeNull();
    expect(log.warn.mock.calls[0].slice(0, 2).join(" ")).toBe(logged);
  });

  it("reports each unknown name once per tag", () => {
    const log = sink();
    parseFrame('{"event_type":"Future1"}', "once", log);
    parseFrame('{"event_type":"Future1"}', "once", log);
    parseFrame('{"event_type":"Future2"}', "once", log);
    expect(log.warn).toHaveBeenCalledTimes(2);
  });

  it("accepts every known event and both outcome types", () => {
    for (const name of EVENT_TYPES) {
      const frame = parseFrame(JSON.stringify({ event_type: name }), "t", sink());
      expect(frame && frameName(frame)).toBe(name);
    }
    expect(parseFrame('{"type":"turn_result","response":"hi"}', "t", sink())).toEqual({ type: "turn_result", response: "hi" });
    expect(parseFrame('{"type":"error","message":"boom"}', "t", sink())).toEqual({ type: "error", message: "boom" });
  });

  it("drops members of the wrong type and keeps the rest", () => {
    const log = sink();
    const frame = parseFrame(
      JSON.stringify({
        event_type: "ToolCall",
        tool_name: 7,
        tool_input: ["not", "an", "object"],
        tool_use_id: "tu_1",
        turn_id: null,
        channel: "telegram",
        extra: { kept: true },
      }),
      "t",
      log,
    );
    expect(frame).toEqual({ event_type: "ToolCall", tool_use_id: "tu_1", channel: "telegram", extra: { kept: true } });
    // null is the daemon's "none" and is not worth a warning; wrong types are.
    expect(log.warn).toHaveBeenCalledTimes(2);
  });

  it("keeps the well-formed entries of lists and offset tables", () => {
    const frame = parseFrame(
      JSON.stringify({ event_type: "TurnCompleted", response: "abc", tool_text_at: { a: 1, b: "2", c: 3.5 } }),
      "t",
      sink(),
    );
    expect(frame).toMatchObject({ tool_text_at: { a: 1, c: 3.5 } });
    const reloaded = parseFrame(JSON.stringify({ event_type: "ConfigReloaded", changes: ["model", 4, null, "tools"] }), "t", sink());
    expect(reloaded).toMatchObject({ changes: ["model", "tools"] });
  });

  it("narrows by event and defaults the channel to desktop", () => {
    const frame = parseFrame('{"event_type":"TextDelta","text":"hi","sidechain":true}', "t", sink())!;
    expect(isEvent(frame, "TextDelta") && frame.text).toBe("hi");
    expect(isEvent(frame, "ToolCall")).toBe(false);
    expect(frameChannel(frame)).toBe("desktop");
    expect(frameChannel(parseFrame('{"type":"error","channel":"whatsapp"}', "t", sink())!)).toBe("whatsapp");
    expect(frameChannel(parseFrame('{"type":"error","channel":""}', "t", sink())!)).toBe("desktop");
  });
});
