// Dropping files onto the chat stages them in the composer. Only drags that
// carry files count; elsewhere in the window dropped files are ignored instead
// of being opened by the web view.

import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { dragCarriesFiles } from "../../core/composer/files";

export type DropTarget =
  | { kind: "chat"; onFiles: (files: File[]) => void }
  | { kind: "read-only"; agentName: string }
  | { kind: "room"; group: boolean; agentName: string };

function overlayText(target: DropTarget): [string, string] {
  switch (target.kind) {
    case "chat":
      return ["Drop files to attach", "Staged in the composer — nothing is sent until you hit Send"];
    case "read-only":
      return ["This conversation is read-only", `Open ${target.agentName}'s own chat to send a file`];
    case "room":
      return [
        "A room takes no attachments",
        `${target.group ? "A group takes text only" : "It is a conversation between agents"} — open ${target.agentName}'s own chat to send a file`,
      ];
  }
}

export function FileDropArea({ target, children }: { target: DropTarget; children: ReactNode }) {
  const [over, setOver] = useState(false);
  const depth = useRef(0);

  useEffect(() => {
    const stop = (e: globalThis.DragEvent) => {
      if (dragCarriesFiles(e.dataTransfer)) e.preventDefault();
    };
    const clear = () => {
      depth.current = 0;
      setOver(false);
    };
    const onDrop = (e: globalThis.DragEvent) => {
      stop(e);
      clear();
    };
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", onDrop);
    window.addEventListener("dragend", clear);
    return () => {
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", onDrop);
      window.removeEventListener("dragend", clear);
    };
  }, []);

  const onDragEnter = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    depth.current += 1;
    setOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setOver(false);
  };
  const onDragOver = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = target.kind === "chat" ? "copy" : "none";
  };
  const onDrop = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    depth.current = 0;
    setOver(false);
    if (target.kind === "chat") {
      const files = Array.from(e.dataTransfer.files ?? []);
      if (files.length > 0) target.onFiles(files);
    }
  };

  const [title, sub] = overlayText(target);
  return (
    <div className="drop-area" onDragEnter={onDragEnter} onDragLeave={onDragLeave} onDragOver={onDragOver} onDrop={onDrop} data-drop-area>
      {children}
      {over && (
        <div className={`drop-overlay${target.kind === "chat" ? "" : " is-refused"}`} data-drop-overlay={target.kind}>
          <div className="drop-card">
            <div className="drop-title">{title}</div>
            <div className="drop-sub">{sub}</div>
          </div>
        </div>
      )}
    </div>
  );
}
