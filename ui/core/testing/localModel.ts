// The local model server's settings as a fresh installation reports them, for tests.

import type { LocalModelSettings } from "../api/types";

export const FRESH_LOCAL_MODEL: LocalModelSettings = {
  base_url: "http://127.0.0.1:8080/v1",
  saved: false,
  default_base_url: "http://127.0.0.1:8080/v1",
  model: null,
  key_set: false,
  active: false,
  environment: null,
};
