// The daemon API client: one module every screen reaches the daemon through.

export { BASE, WS_BASE, ApiError, isApiError, isNotFoundError, roomAddressSlug, errorText } from "./base";
export { authHeaders, withWsToken, getToken, redactToken } from "./token";
export { api } from "./catalogue";
export type { Api, ApiOperation } from "./catalogue";
export { backendHealth, restartBackend, openInEditor, readBackendHealth } from "./native";
export { NETWORK_ERROR, path, statusAndBody, strict, lenient, text, withFallback } from "./request";
export type { ApiRequest, StatusAndBody, ReplyShape } from "./request";
export { prepareResult, installResult, cancelJobResult, isValidJob } from "./update";
export type { PrepareResult, InstallResult, CancelJobResult } from "./update";
export {
  CLAUDE_LOGIN_TEXT,
  claudeLogin,
  dismissClaudeLogin,
  readLoginResult,
  useClaudeLoginStore,
} from "./claudeLogin";
export type { ClaudeLoginOutcome, ClaudeLoginState } from "./claudeLogin";
export * from "./types";
