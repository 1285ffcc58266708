// The "@" picker of a group's box: the members whose slug or name starts
// with what follows the "@" at the caret, the selected one, and its keys.
// Escape closes it for that "@" until the text changes.

import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import {
  insertMention,
  knownSlugs,
  membersOf,
  mentionCandidates,
  mentionPrefixAt,
  type AgentLike,
  type GroupMember,
} from "../../core/composer/mentions";
import type { ComposerBox } from "./useComposerBox";

export interface MentionGroup {
  /** Room addresses, "agent:<slug>", "human:<name>", … */
  participants: readonly string[];
  agentsBySlug: Record<string, AgentLike | undefined>;
}

export interface MentionPicker {
  members: GroupMember[];
  known: Set<string>;
  candidates: GroupMember[];
  open: boolean;
  selected: number;
  select: (row: number) => void;
  pick: (slug: string) => void;
  /** Handles a key while the picker is open; true when it took the key. */
  onKey: (e: KeyboardEvent) => boolean;
}

export function useMentionPicker(box: ComposerBox, group: MentionGroup): MentionPicker {
  const { participants, agentsBySlug } = group;
  const members = useMemo(() => membersOf(participants, agentsBySlug), [participants, agentsBySlug]);
  const known = useMemo(() => knownSlugs(participants), [participants]);
  const [selected, setSelected] = useState(0);
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  useEffect(() => setDismissedAt(null), [box.text]);

  const mention = mentionPrefixAt(box.text, box.caret);
  const candidates = mention && mention.start !== dismissedAt ? mentionCandidates(members, mention.token) : [];
  const signature = candidates.map((c) => c.slug).join("|");
  useEffect(() => setSelected(0), [signature]);

  const pick = (slug: string) => {
    if (!mention) return;
    const out = insertMention(box.current(), box.area.current?.selectionStart ?? box.caret, mention, slug);
    box.edit(out.text, { start: out.caret, end: out.caret });
  };

  const onKey = (e: KeyboardEvent) => {
    if (candidates.length === 0 || !mention) return false;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const n = candidates.length;
      setSelected((s) => (e.key === "ArrowDown" ? (s + 1) % n : (s - 1 + n) % n));
    } else if ((e.key === "Enter" && !e.shiftKey) || e.key === "Tab") {
      pick(candidates[Math.min(selected, candidates.length - 1)].slug);
    } else if (e.key === "Escape") {
      setDismissedAt(mention.start);
    } else {
      return false;
    }
    e.preventDefault();
    return true;
  };

  return { members, known, candidates, open: candidates.length > 0, selected, select: setSelected, pick, onKey };
}
