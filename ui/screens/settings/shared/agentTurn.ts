// A daemon call that rewrites the agent's quor.yaml by itself (a skill switch,
// the WhatsApp block, web search) takes its turn in the agent's save chain, so
// it never races a save from another screen; listeners hear about it after.

import { settingsChain } from "../../../core/settings/saveChain";

export async function inAgentTurn<T>(agent: string, work: () => Promise<T>): Promise<T> {
  const result = await settingsChain.run(agent, work);
  settingsChain.announce(agent, null);
  return result;
}
