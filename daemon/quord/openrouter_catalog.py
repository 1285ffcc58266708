"""OpenRouter's model catalogue as this daemon knows it, without asking OpenRouter, and what a call costs.

The settings screens list these models; the engines price a reply's calls with
them where OpenRouter does not report the cost itself.
"""

from __future__ import annotations

from typing import Optional

# Suffixes that pick how OpenRouter routes a model; the model and its catalogue price stay the same.
ROUTING_SUFFIXES = (":floor", ":nitro", ":exacto")


def _model(mid: str, name: str, context: int, max_out: Optional[int], prompt: str, completion: str, *,
           tools: bool = True, efforts: Optional[list] = None, vision: bool = False) -> dict:
    parameters = ["max_tokens", "temperature", "stop"]
    if tools:
        parameters += ["tools", "tool_choice"]
    if efforts:
        parameters += ["reasoning", "include_reasoning"]
    return {
        "id": mid,
        "name": name,
        "context_length": context,
        "max_completion_tokens": max_out,
        "architecture": {"input_modalities": ["text", "image"] if vision else ["text"],
                         "output_modalities": ["text"]},
        "supported_parameters": parameters,
        "pricing": {"prompt": prompt, "completion": completion},
        "reasoning": {"supported_efforts": list(efforts)} if efforts else None,
        "top_provider": {"context_length": context, "max_completion_tokens": max_out},
    }


# The catalogue this daemon offers without asking OpenRouter (prices per token, as OpenRouter lists them).
OPENROUTER_MODELS: list[dict] = [
    _model("anthropic/claude-sonnet-4.5", "Anthropic: Claude Sonnet 4.5", 1_000_000, 64_000, "0.000003",
           "0.000015", efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-opus-4.1", "Anthropic: Claude Opus 4.1", 200_000, 32_000, "0.000015", "0.000075",
           efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-haiku-4.5", "Anthropic: Claude Haiku 4.5", 200_000, 64_000, "0.000001", "0.000005",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5", "OpenAI: GPT-5", 400_000, 128_000, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5-mini", "OpenAI: GPT-5 Mini", 400_000, 128_000, "0.00000025", "0.000002",
           efforts=["low", "medium", "high"]),
    _model("google/gemini-2.5-pro", "Google: Gemini 2.5 Pro", 1_048_576, 65_536, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("google/gemini-2.5-flash", "Google: Gemini 2.5 Flash", 1_048_576, 65_535, "0.0000003", "0.0000025",
           efforts=["low", "medium", "high"], vision=True),
    _model("deepseek/deepseek-chat-v3.1", "DeepSeek: DeepSeek V3.1", 163_840, 163_840, "0.0000002", "0.0000008",
           efforts=["high"]),
    _model("qwen/qwen3-coder", "Qwen: Qwen3 Coder 480B A35B", 262_144, 262_144, "0.00000022", "0.00000095"),
    _model("x-ai/grok-4-fast", "xAI: Grok 4 Fast", 2_000_000, 30_000, "0.0000002", "0.0000005",
           efforts=["low", "medium", "high"]),
    _model("meta-llama/llama-3.3-70b-instruct", "Meta: Llama 3.3 70B Instruct", 131_072, 16_384, "0.00000013",
           "0.0000004"),
    _model("mistralai/mistral-7b-instruct", "Mistral: Mistral 7B Instruct", 8_192, None, "0.000000028",
           "0.000000054", tools=False),
]


def price_of(model_id: Optional[str]) -> Optional[tuple[float, float]]:
    """(prompt, completion) in US dollars per token for a model of the catalogue; None when unknown."""
    if not model_id:
        return None
    base = next((model_id[: -len(s)] for s in ROUTING_SUFFIXES if model_id.endswith(s)), model_id)
    for model in OPENROUTER_MODELS:
        if model["id"] == base:
            try:
                return float(model["pricing"]["prompt"]), float(model["pricing"]["completion"])
            except (KeyError, TypeError, ValueError):
                return None
    return None
