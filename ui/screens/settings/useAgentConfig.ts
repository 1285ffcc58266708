// What every agent settings screen needs: the agent's configuration document
// (loaded once per agent, kept current by the saves of every screen), a save
// through the shared per-agent chain, and a runner that shows one field's
// pending value, "Saving…", its error or "Saved.".

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText, isNotFoundError } from "../../core/api";
import type { AgentConfig } from "../../core/api/types";
import { settingsChain, type SaveResult } from "../../core/settings/saveChain";

export interface AgentConfigState {
  doc: AgentConfig | null;
  error: string | null;
  /** The daemon knows no agent by this name (the tab says so in its own words). */
  unknown: boolean;
  loading: boolean;
  /** Re-reads, transforms and writes the configuration in the agent's turn. */
  save(transform: (doc: AgentConfig) => AgentConfig, description: string, summaryProviderChoice?: string | null): Promise<SaveResult>;
}

interface Loaded {
  agent: string;
  doc: AgentConfig | null;
  error: string | null;
  unknown?: boolean;
}

export function useAgentConfig(agent: string): AgentConfigState {
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    let alive = true;
    setLoaded(null);
    api.getAgentConfig(agent).then(
      (doc) => alive && setLoaded({ agent, doc, error: null }),
      (err: unknown) => alive && setLoaded({ agent, doc: null, error: errorText(err), unknown: isNotFoundError(err) }),
    );
    // Saves from any screen (the chat header, another tab) replace this copy.
    const off = settingsChain.onChange(agent, (doc) => {
      if (alive && doc) setLoaded({ agent, doc, error: null });
    });
    return () => {
      alive = false;
      off();
    };
  }, [agent]);

  const save = useCallback(
    (transform: (doc: AgentConfig) => AgentConfig, description: string, summaryProviderChoice?: string | null) =>
      settingsChain.save(agent, { transform, description, summaryProviderChoice }),
    [agent],
  );

  const current = loaded?.agent === agent ? loaded : null;
  return { doc: current?.doc ?? null, error: current?.error ?? null, unknown: current?.unknown === true, loading: current === null, save };
}

export interface FieldRunner<T> {
  /** The value being saved, shown by the control at once. */
  pending: { value: T } | null;
  saving: boolean;
  error: string | null;
  /** When the last save of this field succeeded. */
  savedAt: number | null;
  /** Saves `value` with `work`; resolves with its result, or undefined when it failed. */
  run<R>(value: T, work: () => Promise<R>): Promise<R | undefined>;
  clear(): void;
}

export function useFieldRunner<T>(): FieldRunner<T> {
  const [pending, setPending] = useState<{ value: T } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const serial = useRef(0);

  const run = useCallback(async <R,>(value: T, work: () => Promise<R>): Promise<R | undefined> => {
    const mine = ++serial.current;
    setPending({ value });
    setError(null);
    try {
      const result = await work();
      if (serial.current === mine) {
        setPending(null);
        setSavedAt(Date.now());
      }
      return result;
    } catch (err) {
      if (serial.current === mine) {
        setPending(null);
        setSavedAt(null);
        setError(errorText(err));
      }
      return undefined;
    }
  }, []);

  const clear = useCallback(() => {
    serial.current++;
    setPending(null);
    setError(null);
    setSavedAt(null);
  }, []);

  return { pending, saving: pending !== null, error, savedAt, run, clear };
}

/** The engine an agent's configuration names ("claude" when absent). */
export function engineOf(doc: AgentConfig | null | undefined): string {
  return typeof doc?.engine === "string" && doc.engine !== "" ? doc.engine : "claude";
}

export const RUNTIME_CHANGED = "This agent now runs on another runtime. Reopen this page to change it.";

/** A transform that refuses to write one engine's block once the agent runs on another. */
export function onEngine(engine: string, transform: (doc: AgentConfig) => AgentConfig, message = RUNTIME_CHANGED) {
  return (doc: AgentConfig): AgentConfig => {
    if (engineOf(doc) !== engine) throw new Error(message);
    return transform(doc);
  };
}
