"""Settings this installation keeps but does not act on, each with the line the settings screens show
beside it: a setting either acts or says plainly that it does not, and the saying is done here, once.

The keys are the settings' paths in quor.yaml (or, for what is not a path, the screen's own name for it);
``GET /system/not-enforced`` hands the table to the interface. When a setting comes to act, its line goes
from here and the screen stops showing it.
"""

from __future__ import annotations

NO_JOBS = "This installation runs no jobs outside a conversation, so this limit has nothing to stop."
NO_FILE_SHARE = "Agents on this installation can't hand each other files, so this changes nothing yet."

NOT_ENFORCED: dict[str, str] = {
    # Agent-to-agent conversations.
    "inter_agent.job_timeout_s": NO_JOBS,
    "inter_agent.job_max_budget_usd": NO_JOBS,
    "inter_agent.allow_file_share": NO_FILE_SHARE,
    "inter_agent.max_share_bytes": NO_FILE_SHARE,
    # Channels.
    "whatsapp": "This installation has no WhatsApp connection: it keeps these settings, but no WhatsApp message "
                "reaches the agent and it sends none.",
    "busy_mode.whatsapp": "No WhatsApp message reaches the agent on this installation.",
    "tts.enabled": "Here voice replies go out in Telegram chats, from agents on OpenRouter or a model server; "
                   "Claude Code agents can't speak on this installation yet, and this app has no Play voice "
                   "button yet.",
    "stt.enabled": "Here voice notes sent on Telegram are transcribed; no WhatsApp message reaches the agent on "
                   "this installation, and this app has no mic button yet.",
    # Tools.
    "web_search": "Agents on this installation have no web search or page reading of their own, so this switch "
                  "and these keys change nothing here. Claude Code's own web tools don't follow it.",
    "authenticated_request.enabled": "No agent on this installation calls outside APIs with your keys yet, so "
                                     "this switch changes nothing.",
    "browser": "No browser is driven on this installation: its install and logins are simulated, and the agent "
               "can't browse.",
    "obsidian": "This installation doesn't connect agents to Obsidian, so the agent can't reach your vault.",
    "outbound_files.enabled": "Here files go out in Telegram chats, from agents on OpenRouter or a model server; "
                              "Claude Code agents can't send files on this installation yet.",
    # Skills.
    "learned_skills.mode": "Agents here write skills with their ordinary file tools, which this choice doesn't "
                           "govern: a skill written that way is listed as added outside Tamsel.",
    # Connected apps and contacts.
    "google": "No Google tools run on this installation: the sign-in is simulated, and the agent can't use "
              "Gmail, Calendar, Drive or the other services.",
    "teams": "The Microsoft sign-in is simulated on this installation, and no Teams chat is read.",
    "contact_relay": "This installation's relay connects only the agents on this computer: a number from "
                     "another installation can't be reached.",
    "operator_bot": "Here the bot answers the people listed and sends test messages; there are no WhatsApp "
                    "links or sender approvals for it to carry.",
}
