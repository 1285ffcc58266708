// Reading and changing an agent's configuration document (quor.yaml as JSON).
// Screens change one dotted path at a time and leave everything else, keys
// this interface does not know included, exactly as the daemon sent it.

import { isObject } from "../guards";
import type { AgentConfig } from "../api/types";

/** A change that would throw away something in the file: the screen shows the message instead. */
export class ConfigShapeError extends Error {
  override readonly name = "ConfigShapeError";
}

function segments(path: string): string[] {
  const parts = path.split(".");
  if (parts.some((p) => p === "")) throw new Error(`not a dotted key path: ${JSON.stringify(path)}`);
  return parts;
}

/** The value at a dotted path, or undefined when any step is missing or not an object. */
export function getPath(doc: unknown, path: string): unknown {
  let at: unknown = doc;
  for (const key of segments(path)) {
    if (!isObject(at) || !Object.hasOwn(at, key)) return undefined;
    at = at[key];
  }
  return at;
}

/** The text at a path, or undefined when it is missing, not text or empty. */
export function getText(doc: unknown, path: string): string | undefined {
  const v = getPath(doc, path);
  return typeof v === "string" && v !== "" ? v : undefined;
}

/** A boolean setting, with its default when missing or not a boolean. */
export function getFlag(doc: unknown, path: string, fallback: boolean): boolean {
  const v = getPath(doc, path);
  return typeof v === "boolean" ? v : fallback;
}

/**
 * A copy of `doc` with the path set to `value`, or removed when `value` is
 * undefined. Missing blocks on the way are created. A step that holds
 * something other than a block of settings is never replaced: the change is
 * refused with a `ConfigShapeError` naming the key to correct, so a value the
 * user wrote by hand is not lost.
 */
export function setPath<T extends AgentConfig>(doc: T, path: string, value: unknown): T {
  const keys = segments(path);
  const walk = (node: Record<string, unknown>, depth: number): Record<string, unknown> => {
    const key = keys[depth];
    const out = { ...node };
    if (depth === keys.length - 1) {
      if (value === undefined) delete out[key];
      else out[key] = value;
      return out;
    }
    const child = node[key];
    if (child === undefined || child === null) {
      if (value === undefined) return node;
      out[key] = walk({}, depth + 1);
      return out;
    }
    if (!isObject(child)) {
      const where = keys.slice(0, depth + 1).join(".");
      throw new ConfigShapeError(
        `${where} in this agent's quor.yaml is not a block of settings. Correct it in the file first, then try again.`,
      );
    }
    out[key] = walk(child, depth + 1);
    return out;
  };
  return walk(doc, 0) as T;
}

/** Several paths at once, in order. */
export function setPaths<T extends AgentConfig>(doc: T, changes: ReadonlyArray<readonly [string, unknown]>): T {
  return changes.reduce((d, [path, value]) => setPath(d, path, value), doc);
}

/**
 * Every key path present in `before` and absent in `after`, written with dots.
 * Only keys that are objects on both sides are descended into: a block that
 * was replaced by a plain value is a change, not a removal of its members.
 */
export function removedKeyPaths(before: unknown, after: unknown, prefix = ""): string[] {
  if (!isObject(before) || !isObject(after)) return [];
  const out: string[] = [];
  for (const key of Object.keys(before)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (!Object.hasOwn(after, key)) out.push(path);
    else out.push(...removedKeyPaths(before[key], after[key], path));
  }
  return out;
}
