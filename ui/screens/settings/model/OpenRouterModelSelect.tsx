// One OpenRouter model choice: a search over the catalogue and a select,
// with the chosen model's context and price under it.

import { useId, useMemo, useState, type ReactNode } from "react";
import { findModel, routingBase, type CatalogModel } from "../../../core/settings/models";

const MIN_TOOLS_CONTEXT = 16384;

function usableFor(model: CatalogModel, toolsOnly: boolean): boolean {
  const inputs = model.architecture?.input_modalities;
  if (Array.isArray(inputs) && !inputs.includes("text")) return false;
  if (!toolsOnly) return true;
  const params = model.supported_parameters;
  const context = model.context_length ?? model.top_provider?.context_length ?? 0;
  return Array.isArray(params) && params.includes("tools") && typeof context === "number" && context >= MIN_TOOLS_CONTEXT;
}

function pricePerMillion(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n >= 0 ? n * 1_000_000 : null;
}

/** The line under the select: context and the catalogue's price. */
export function modelDetails(models: readonly CatalogModel[], id: string): string | null {
  if (!id) return null;
  const model = findModel(models, id);
  if (!model) return null;
  const variant = model.id !== id;
  const context = model.context_length ?? model.top_provider?.context_length;
  let text = typeof context === "number" ? `${context.toLocaleString()} context tokens.` : "";
  const input = pricePerMillion(model.pricing?.prompt);
  const output = pricePerMillion(model.pricing?.completion);
  if (input !== null && output !== null) {
    text += ` $${input.toFixed(2)} input / $${output.toFixed(2)} output per million tokens`;
    text += variant ? ". Price depends on the provider OpenRouter picks." : " (catalog estimate).";
  } else {
    text += " Price unavailable.";
  }
  return text.trim();
}

export function OpenRouterModelSelect({
  label,
  models,
  value,
  onChange,
  toolsOnly = false,
  inheritLabel,
  note,
  disabled,
  role,
  children,
}: {
  label: string;
  models: readonly CatalogModel[];
  /** The saved id, or "" for none (inherit). */
  value: string;
  onChange: (id: string) => void;
  toolsOnly?: boolean;
  /** When set, "" means inheriting and is offered under this label. */
  inheritLabel?: string;
  note?: string;
  disabled?: boolean;
  role: string;
  children?: ReactNode;
}) {
  const [query, setQuery] = useState("");
  const searchId = useId();
  const selectId = useId();
  const options = useMemo(() => {
    const q = query.trim().toLowerCase();
    const listed = models.filter((m) => usableFor(m, toolsOnly) && (m.id === value || q === "" || `${m.name ?? ""} ${m.id}`.toLowerCase().includes(q)));
    const out: Array<{ value: string; label: string }> = [{ value: "", label: inheritLabel ?? "Choose a model" }];
    if (value && !models.some((m) => m.id === value)) {
      const base = routingBase(value);
      out.push({ value, label: base && models.some((m) => m.id === base) ? `${value} · routing variant` : value });
    }
    for (const m of listed) out.push({ value: m.id, label: `${m.name ?? m.id} · ${m.id}` });
    return out;
  }, [models, query, toolsOnly, value, inheritLabel]);
  const details = modelDetails(models, value);

  return (
    <div className="st-field" data-setting={role}>
      <label htmlFor={selectId} className="field-label">
        {label}
      </label>
      <input
        id={searchId}
        className="input st-search"
        type="search"
        aria-label={`Search ${label.toLowerCase()}s`}
        placeholder="Name or provider/model"
        value={query}
        disabled={disabled}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="st-row">
        <select id={selectId} className="input st-select" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        {children}
      </div>
      {details && <p className="st-hint">{details}</p>}
      {note && <p className="st-hint">{note}</p>}
    </div>
  );
}
