// Dragging an agent's avatar to another place in the sidebar. A press
// captures the pointer (idle → pressed); it becomes a drag once the pointer
// has moved far enough (→ dragging); releasing over another row moves the
// agent there and goes back to idle. The click that ends a drag selects nothing.

import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { dragStarted, dropTargetAt, type RowBox } from "./dragReorder";

export interface DragState {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
  target: string | null;
  after: boolean;
}

export interface AgentDrag {
  drag: DragState | null;
  onPointerDown: (e: ReactPointerEvent, id: string) => void;
  /** Registers a row's element, so a drag can find the row under the pointer. */
  rowRef: (id: string) => (el: HTMLElement | null) => void;
  /** True (once) when the click at hand ends a drag and must not select the agent. */
  swallowClick: () => boolean;
}

/** `onMove` gets the dragged id, the target row (or null) and whether it goes after it. */
export function useAgentDrag(onMove: (id: string, target: string | null, after: boolean) => void): AgentDrag {
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const rows = useRef(new Map<string, HTMLElement>());
  const moveRef = useRef(onMove);
  moveRef.current = onMove;

  const update = (next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  const onPointerDown = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    update({ id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, dragging: false, target: null, after: false });
  };

  const pressed = drag !== null;
  useEffect(() => {
    if (!pressed) return;
    const boxes = function* (): Generator<RowBox> {
      for (const [id, el] of rows.current) {
        const r = el.getBoundingClientRect();
        yield { id, top: r.top, bottom: r.bottom };
      }
    };
    const onPointerMove = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || e.pointerId !== d.pointerId) return;
      if (!d.dragging && !dragStarted({ x: d.startX, y: d.startY }, { x: e.clientX, y: e.clientY })) return;
      const { id: target, after } = dropTargetAt(boxes(), e.clientY);
      update({ ...d, dragging: true, target, after });
    };
    const onPointerUp = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || e.pointerId !== d.pointerId) return;
      update(null);
      if (!d.dragging) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      if (d.target === d.id) return;
      moveRef.current(d.id, d.target, d.after);
    };
    const onCancel = () => update(null);
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onPointerUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [pressed]);

  const rowRef = useCallback(
    (id: string) => (el: HTMLElement | null) => {
      if (el) rows.current.set(id, el);
      else rows.current.delete(id);
    },
    [],
  );

  const swallowClick = () => {
    if (!suppressClick.current) return false;
    suppressClick.current = false;
    return true;
  };

  return { drag, onPointerDown, rowRef, swallowClick };
}
