// What rendered agent text may link to and show. An agent's reply is untrusted
// input: it may try to navigate the window, run script through a URL, or load
// pictures from the network. Links keep only web and mail targets (plus
// anchors inside the same message); pictures load only from data and blob
// sources, anything else is offered as a link instead.

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

function schemeOf(url: string): string | null {
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(url.trim());
  return m ? m[1].toLowerCase() + ":" : null;
}

/** The link target to keep, or null when the link must not be followed at all. */
export function safeLinkHref(href: string | null | undefined): string | null {
  if (typeof href !== "string") return null;
  const url = href.trim();
  if (url === "") return null;
  // Control characters and blanks inside a scheme are the classic way to smuggle
  // "java\tscript:" past a check; such links are dropped.
  if (/[\u0000-\u001f\u007f]/.test(url)) return null;
  if (url.startsWith("#")) return url.length > 1 ? url : null;
  const scheme = schemeOf(url);
  if (!scheme || !LINK_SCHEMES.has(scheme)) return null;
  try {
    new URL(url);
  } catch {
    return null;
  }
  return url;
}

/** True when an image source may be loaded: a data image or a blob of this page. */
export function isSafeImageSrc(src: string | null | undefined): boolean {
  if (typeof src !== "string") return false;
  const url = src.trim();
  if (/[\u0000-\u001f\u007f]/.test(url)) return false;
  const scheme = schemeOf(url);
  if (scheme === "blob:") return true;
  return scheme === "data:" && /^data:image\//i.test(url);
}

export type LinkAction =
  | { kind: "external"; url: string }
  | { kind: "fragment"; id: string }
  | { kind: "ignore" };

/** What a click on a link inside rendered content does. */
export function linkClickAction(href: string | null | undefined): LinkAction {
  const safe = safeLinkHref(href);
  if (safe === null) return { kind: "ignore" };
  if (safe.startsWith("#")) {
    let id = safe.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // keep the raw fragment
    }
    return id === "" ? { kind: "ignore" } : { kind: "fragment", id };
  }
  return { kind: "external", url: safe };
}

/**
 * The URL transform handed to the markdown renderer: link targets go through
 * `safeLinkHref`, image sources are kept as written so the image component can
 * decide between showing the picture and offering a link; every other URL
 * attribute is emptied.
 */
export function transformRenderedUrl(url: string, key: string, node: { tagName?: string }): string {
  if (key === "href") return safeLinkHref(url) ?? "";
  if (key === "src" && node.tagName === "img") return url;
  return "";
}
