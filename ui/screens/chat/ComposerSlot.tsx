// The composer in the chat's place, fed by the chat-session controller.

import { Composer } from "../composer/Composer";
import { useConnection } from "../frame/connection";

export function ComposerSlot({ agentSlug, disabled }: { chatKey: string; agentSlug: string; disabled: boolean }) {
  const conn = useConnection();
  const generating = conn.thinking || conn.messages.some((m) => m.streaming);
  return (
    <Composer
      onSend={(text, agent, attachments, chatKey) => conn.handleSend(text, agent, attachments, chatKey)}
      onStop={() => conn.handleStop()}
      disabled={disabled}
      generating={generating}
      restoreText={conn.restoreText}
      onRestoreConsumed={conn.handleRestoreConsumed}
      activeAgent={conn.activeAgent}
      activeAgentId={agentSlug}
    />
  );
}
