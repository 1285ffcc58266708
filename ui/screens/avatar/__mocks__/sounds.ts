// The forge's sounds for the tests of the screens that run the forge: muted,
// silent, and recorded so a test can ask whether the sound was armed.

import { vi } from "vitest";

export const MUTE_KEY = "tamsel.forgeSound.muted";
export const isMuted = vi.fn(() => true);
export const setMuted = vi.fn();
export const primeForgeSound = vi.fn();
export const clink = vi.fn();
export const chime = vi.fn();
export const boop = vi.fn();
