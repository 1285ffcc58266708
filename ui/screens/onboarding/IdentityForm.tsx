// The identity of an agent: its name, its emoji from the forge palette, and
// optionally the seed of its personality and how it behaves.

import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import {
  agentNameProblem,
  axisLevelText,
  matchingPreset,
  nameToSlug,
  NAME_MAX_LENGTH,
  NAME_REQUIRED,
  PERSONA_AXES,
  PERSONA_PRESETS,
  type PersonaAxes,
} from "../../core/agentCreation";
import { isImeComposing } from "../../core/composer/keys";
import { beingTitle, paletteEntryFor, PALETTE, resolveBeing } from "../avatar/beings";
import { ChevronDownIcon, ChevronRightIcon } from "../common/icons";

export interface IdentityValue {
  name: string;
  emoji: string;
  identity: string;
  personaAxes: PersonaAxes;
}

export interface IdentityFormProps {
  value: IdentityValue;
  onChange: (patch: Partial<IdentityValue>) => void;
  /** Enter in the name field; called only when `canSubmit`. */
  onSubmit?: () => void;
  canSubmit?: boolean;
  /** Slugs already taken, to say so before anything is sent. */
  existingSlugs?: readonly string[];
  /** The personality and the behaviour sliders (hidden in the General tab). */
  showPersonality?: boolean;
  /** Say so when the current emoji is not one the forge knows. */
  offPaletteNote?: boolean;
  nameRef?: RefObject<HTMLInputElement | null>;
  disabled?: boolean;
  /** An existing agent keeps its ID whatever its name becomes. */
  fixedAgentId?: string;
}

export const PERSONALITY_MAX_HEIGHT = 160;

/** What keeps a name from being used, shown only once the user has typed something. */
export function visibleNameProblem(name: string, existingSlugs: readonly string[]): string | null {
  const problem = agentNameProblem(name, existingSlugs);
  return problem === NAME_REQUIRED ? null : problem;
}

function EmojiGrid({ value, onPick, disabled }: { value: string; onPick: (emoji: string) => void; disabled?: boolean }) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const selected = PALETTE.findIndex((p) => paletteEntryFor(value) === p);
  const focusable = selected >= 0 ? selected : 0;

  const onKey = (e: KeyboardEvent, i: number) => {
    const cols = 6;
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols };
    let next: number | null = null;
    if (e.key in moves) next = (i + moves[e.key] + PALETTE.length) % PALETTE.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = PALETTE.length - 1;
    if (next === null) return;
    e.preventDefault();
    onPick(PALETTE[next].emoji);
    refs.current[next]?.focus();
  };

  return (
    <div className="ob-emoji-grid" role="radiogroup" aria-label="Emoji" data-emoji-grid>
      {PALETTE.map((p, i) => {
        const picked = i === selected;
        return (
          <button
            key={p.emoji}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={picked}
            aria-label={`${p.emoji} ${beingTitle(resolveBeing(p.emoji, ""))}`}
            tabIndex={i === focusable ? 0 : -1}
            disabled={disabled}
            className={`ob-emoji${picked ? " is-picked" : ""}`}
            onClick={() => onPick(p.emoji)}
            onKeyDown={(e) => onKey(e, i)}
            data-emoji={p.emoji}
          >
            <span aria-hidden="true">{p.emoji}</span>
          </button>
        );
      })}
    </div>
  );
}

export function IdentityForm({
  value,
  onChange,
  onSubmit,
  canSubmit = false,
  existingSlugs = [],
  showPersonality = true,
  offPaletteNote = false,
  nameRef,
  disabled = false,
  fixedAgentId,
}: IdentityFormProps) {
  const ids = { name: useId(), personality: useId(), nameNote: useId(), behave: useId() };
  const [behaveOpen, setBehaveOpen] = useState(false);
  const composing = useRef(false);
  const personality = useRef<HTMLTextAreaElement>(null);
  const slug = fixedAgentId ?? nameToSlug(value.name.trim());
  const problem = fixedAgentId ? null : visibleNameProblem(value.name, existingSlugs);
  const preset = matchingPreset(value.personaAxes);

  useLayoutEffect(() => {
    const el = personality.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, PERSONALITY_MAX_HEIGHT)}px`;
    el.style.overflowY = el.scrollHeight > PERSONALITY_MAX_HEIGHT ? "auto" : "hidden";
  }, [value.identity, showPersonality]);

  return (
    <div className="ob-identity" data-identity-form>
      <div className="ob-field">
        <label htmlFor={ids.name} className="field-label">
          Name
        </label>
        <input
          id={ids.name}
          ref={nameRef}
          className={`input${problem ? " is-invalid" : ""}`}
          value={value.name}
          placeholder="e.g. My Assistant"
          autoComplete="off"
          spellCheck={false}
          disabled={disabled}
          maxLength={NAME_MAX_LENGTH * 4}
          aria-invalid={problem ? true : undefined}
          aria-describedby={ids.nameNote}
          onChange={(e) => onChange({ name: e.target.value })}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={() => {
            composing.current = false;
          }}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || isImeComposing(e, composing.current)) return;
            e.preventDefault();
            if (canSubmit) onSubmit?.();
          }}
          data-agent-name-input
        />
        <div id={ids.nameNote} className="ob-name-note" aria-live="polite">
          {problem ? (
            <span className="ob-field-error" data-name-problem>
              {problem}
            </span>
          ) : slug ? (
            <span className="ob-slug" data-agent-id>
              Agent ID: {slug}
            </span>
          ) : null}
        </div>
      </div>

      <div className="ob-field">
        <span className="field-label" id={`${ids.name}-emoji`}>
          Emoji
        </span>
        <EmojiGrid value={value.emoji} onPick={(emoji) => onChange({ emoji })} disabled={disabled} />
        <p className="ob-note">Your agent's name and emoji are their identity. The forge turns the emoji into their being.</p>
        {offPaletteNote && !paletteEntryFor(value.emoji) && (
          <p className="ob-note ob-note-warn" data-off-palette>
            This agent's emoji isn't in the forge palette yet. Pick one to forge a new look.
          </p>
        )}
      </div>

      {showPersonality && (
        <>
          <div className="ob-field">
            <label htmlFor={ids.personality} className="field-label">
              Personality (optional)
            </label>
            <textarea
              id={ids.personality}
              ref={personality}
              className="textarea ob-personality"
              rows={3}
              value={value.identity}
              disabled={disabled}
              placeholder="e.g. A calm, precise research assistant who hates fluff and loves a good citation."
              onChange={(e) => onChange({ identity: e.target.value })}
              data-agent-personality
            />
            <p className="ob-note">
              How they think, talk, and what they care about — the seed of their SOUL.md. You can edit the whole file later in
              Settings → Personality.
            </p>
          </div>

          <div className={`ob-behave${behaveOpen ? " is-open" : ""}`} data-behave>
            <button
              type="button"
              className="ob-behave-head"
              aria-expanded={behaveOpen}
              aria-controls={ids.behave}
              onClick={() => setBehaveOpen((o) => !o)}
            >
              {behaveOpen ? <ChevronDownIcon size={14} /> : <ChevronRightIcon size={14} />}
              <span className="ob-behave-title">How they behave</span>
              <span className="ob-behave-preset">{preset ? preset.label : "Custom blend"}</span>
              <span className="ob-behave-optional">optional</span>
            </button>
            {behaveOpen && (
              <div id={ids.behave} className="ob-behave-body">
                <div className="ob-presets" role="group" aria-label="Start from a preset">
                  <span className="ob-presets-label">Start from a preset</span>
                  <div className="ob-preset-list">
                    {PERSONA_PRESETS.map((p) => (
                      <button
                        key={p.id}
                        type="button"
                        className={`ob-preset${preset?.id === p.id ? " is-on" : ""}`}
                        title={p.note}
                        aria-pressed={preset?.id === p.id}
                        disabled={disabled}
                        onClick={() => onChange({ personaAxes: { ...p.axes } })}
                        data-preset={p.id}
                      >
                        {p.label}
                      </button>
                    ))}
                  </div>
                </div>
                {PERSONA_AXES.map((axis) => {
                  const v = value.personaAxes[axis.key];
                  const sliderId = `${ids.behave}-${axis.key}`;
                  return (
                    <div key={axis.key} className="ob-axis" data-axis={axis.key}>
                      <label htmlFor={sliderId} className="ob-axis-label">
                        {axis.label}
                      </label>
                      <div className="ob-axis-row">
                        <span className="ob-axis-end">{axis.low}</span>
                        <input
                          id={sliderId}
                          type="range"
                          min={1}
                          max={5}
                          step={1}
                          value={v}
                          disabled={disabled}
                          aria-valuetext={axisLevelText(axis, v)}
                          onChange={(e) => onChange({ personaAxes: { ...value.personaAxes, [axis.key]: Number(e.target.value) } })}
                        />
                        <span className="ob-axis-end">{axis.high}</span>
                      </div>
                      <p className="ob-axis-level">{axisLevelText(axis, v)}</p>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}
