// The composer's logic: commands, steering, mentions, drafts, writing aids and files.

export * from "./commands";
export * from "./steering";
export * from "./mentions";
export * from "./drafts";
export * from "./editing";
export * from "./files";
export * from "./keys";
export * from "./texts";
export * from "./send";
