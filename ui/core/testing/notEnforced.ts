// The daemon's table of settings this installation does not act on, as a test
// wants it (none unless given), asked afresh by the screen under test.

import { vi } from "vitest";
import { api } from "../api";
import { resetNotEnforced } from "../settings/notEnforced";

export function stubNotEnforced(settings: Record<string, string> = {}) {
  resetNotEnforced();
  return vi.spyOn(api, "getNotEnforced").mockResolvedValue({ settings });
}
