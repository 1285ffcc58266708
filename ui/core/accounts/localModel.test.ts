import { describe, expect, it } from "vitest";
import { foundLine, foundUsable, readLocalServerLook } from "./localModel";

describe("the model servers found on this computer", () => {
  it("reads the daemon's look and leaves out what is not what it says", () => {
    const look = readLocalServerLook({
      servers: [
        { base_url: "http://127.0.0.1:11434/v1", kind: "Ollama", state: "ready", models: ["qwen2.5:7b", 3, ""], in_use: true },
        { base_url: "http://127.0.0.1:1234/v1", kind: null, state: "needs_key", models: [] },
        { base_url: "http://127.0.0.1:8000/v1", state: "exploded" },
        { state: "ready" },
        "garbage",
      ],
      others: [{ problem: "127.0.0.1:8080 answers, but not as a model server." }, { problem: 5 }, null],
    });
    expect(look).toEqual({
      servers: [
        { baseUrl: "http://127.0.0.1:11434/v1", kind: "Ollama", state: "ready", models: ["qwen2.5:7b"], inUse: true },
        { baseUrl: "http://127.0.0.1:1234/v1", kind: null, state: "needs_key", models: [], inUse: false },
      ],
      others: ["127.0.0.1:8080 answers, but not as a model server."],
    });
    expect(readLocalServerLook("nothing")).toEqual({ servers: [], others: [] });
    expect(foundUsable(look)).toBe(true);
    expect(foundUsable({ servers: [{ ...look.servers[0], state: "empty" }], others: [] })).toBe(false);
  });

  it.each([
    [{ kind: "Ollama", state: "ready", models: ["a", "b"] }, "Found Ollama at http://127.0.0.1:11434/v1 with 2 models."],
    [{ kind: null, state: "ready", models: ["a"] }, "Found a model server at http://127.0.0.1:11434/v1 with 1 model."],
    [{ kind: "LM Studio", state: "empty", models: [] }, "Found LM Studio at http://127.0.0.1:11434/v1, but it lists no models yet. Load or pull a model there, then look again."],
    [{ kind: null, state: "needs_key", models: [] }, "Found a model server at http://127.0.0.1:11434/v1. It needs a key."],
  ] as const)("describes %j", (server, line) => {
    expect(foundLine({ baseUrl: "http://127.0.0.1:11434/v1", ...server, models: [...server.models] })).toBe(line);
  });
});
