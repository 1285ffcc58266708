// Ids of the messages the controller makes: "<prefix>_<ms>_<counter in base 36>".

let counter = 0;

export type MessagePrefix =
  | "assistant"
  | "tools"
  | "inject"
  | "user"
  | "error"
  | "steer_failed"
  | "task"
  | "lifecycle"
  | "config"
  | "auth_fallback"
  | "auth_fallback_unavailable"
  | "limit_fallback"
  | "limit_fallback_unavailable"
  | "bridge_err"
  | "connected"
  | "disconnected"
  | "reconnected"
  | "timeout"
  | "sys_login"
  | "sys_login_done"
  | "sys_verbose"
  | "sys_streaming"
  | "send_err"
  | "stopped"
  | "engine_stopped";

export function messageId(prefix: MessagePrefix): string {
  const id = `${prefix}_${Date.now()}_${counter.toString(36)}`;
  counter += 1;
  return id;
}

/** The one retry notice of a chat. */
export function retryNoticeId(chatKey: string): string {
  return `model_retry_${chatKey}`;
}
