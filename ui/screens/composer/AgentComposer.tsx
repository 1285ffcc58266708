// The box under an agent's chat: a draft per chat, staged files, the
// slash-command menu, and steering while the agent works.

import { agentComposerTexts, composerHint } from "../../core/composer/texts";
import { currentPlatform, isApplePlatform } from "../../core/composer/keys";
import { activeChatKeyFor, useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { ComposerBoxView } from "./ComposerBoxView";
import { useAgentSend, type AgentSendOptions } from "./useAgentSend";
import { useCommandMenu } from "./useCommandMenu";
import { useComposerBox } from "./useComposerBox";
import { useStagedFiles } from "./useStagedFiles";

export interface AgentComposerProps {
  onSend: AgentSendOptions["onSend"];
  onStop: () => unknown;
  /** The agent's socket is not connected. */
  disabled?: boolean;
  /** The agent thinks or streams. */
  generating?: boolean;
  restoreText?: string | null;
  onRestoreConsumed?: () => void;
  activeAgent?: Pick<AgentRecord, "name" | "busyModeDesktop"> | null;
  activeAgentId: string;
}

export function AgentComposer({
  onSend,
  onStop,
  disabled = false,
  generating = false,
  restoreText,
  onRestoreConsumed,
  activeAgent,
  activeAgentId,
}: AgentComposerProps) {
  const chatKey = useChatStore((s) => (activeAgentId ? activeChatKeyFor(s, activeAgentId) : ""));
  const box = useComposerBox({ draftKey: chatKey, focusKey: chatKey, restoreText, onRestoreConsumed });
  const files = useStagedFiles(box, chatKey);
  const busyMode = activeAgent?.busyModeDesktop;
  const sending = useAgentSend(box, { agentId: activeAgentId, onSend, onStop, disabled, generating, busyMode, staged: files.staged });
  const menu = useCommandMenu(box.text, false, chatKey);

  return (
    <ComposerBoxView
      kind="agent"
      box={box}
      menu={menu}
      sending={sending}
      generating={generating}
      files={files}
      dimmed={disabled}
      texts={agentComposerTexts(activeAgent?.name)}
      under={
        <p className={`tc-hint${sending.steering ? " is-steering" : ""}`} data-composer-hint>
          {sending.busy ? "Uploading attachments…" : composerHint(sending.steering, busyMode, isApplePlatform(currentPlatform()))}
        </p>
      }
    />
  );
}
