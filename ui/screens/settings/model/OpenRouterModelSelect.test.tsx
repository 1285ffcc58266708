import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { CatalogModel } from "../../../core/settings/models";
import { modelDetails, OpenRouterModelSelect } from "./OpenRouterModelSelect";

const tools = ["max_tokens", "tools"];
const models: CatalogModel[] = [
  { id: "a/big", name: "A Big", context_length: 200000, pricing: { prompt: "0.000003", completion: "0.000015" }, supported_parameters: tools },
  { id: "a/small", name: "A Small", context_length: 8192, pricing: { prompt: "0.0000001", completion: "0.0000002" }, supported_parameters: tools },
  { id: "b/notools", name: "B Plain", context_length: 100000, supported_parameters: ["max_tokens"] },
  { id: "c/vision", name: "C Eyes", context_length: 100000, architecture: { input_modalities: ["image"] }, supported_parameters: tools },
];

describe("OpenRouter model choices", () => {
  it.each([
    ["a/big", "200,000 context tokens. $3.00 input / $15.00 output per million tokens (catalog estimate)."],
    ["a/big:nitro", "200,000 context tokens. $3.00 input / $15.00 output per million tokens. Price depends on the provider OpenRouter picks."],
    ["b/notools", "100,000 context tokens. Price unavailable."],
    ["x/unknown", null],
  ])("%s reads %j", (id, text) => {
    expect(modelDetails(models, id)).toBe(text);
  });

  it("lists tools-capable text models, keeps the chosen one and an unknown saved id, and searches name and id", () => {
    render(<OpenRouterModelSelect label="Conversation model" role="m" models={models} value="a/big:floor" toolsOnly onChange={() => {}} />);
    const options = () => [...(screen.getByLabelText("Conversation model") as HTMLSelectElement).options].map((o) => o.textContent);
    expect(options()).toEqual(["Choose a model", "a/big:floor · routing variant", "A Big · a/big"]);
    fireEvent.change(screen.getByLabelText("Search conversation models"), { target: { value: "small" } });
    expect(options()).toEqual(["Choose a model", "a/big:floor · routing variant"]);
  });
});
