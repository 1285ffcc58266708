// Keyboard facts shared by every text field that acts on Enter.

interface KeyLike {
  key?: string;
  keyCode?: number;
  isComposing?: boolean;
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
}

/**
 * True while an input method is composing: Enter then confirms the
 * composition and must not send or submit. WebKit reports the confirming
 * Enter with key code 229 after the composition has already ended.
 */
export function isImeComposing(event: KeyLike, composingNow = false): boolean {
  if (composingNow) return true;
  if (event.isComposing || event.nativeEvent?.isComposing) return true;
  return event.keyCode === 229 || event.nativeEvent?.keyCode === 229;
}

/** Apple systems by their platform name. */
export function isApplePlatform(platform: string | null | undefined): boolean {
  return /mac|iphone|ipad/i.test(platform ?? "");
}

export function currentPlatform(): string {
  if (typeof navigator === "undefined") return "";
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return data?.platform || navigator.platform || "";
}
