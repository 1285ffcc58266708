// Reordering the sidebar by dragging an avatar: when a press becomes a drag,
// and which row a drag at a given height drops onto (where the dragged agent
// then goes in the order is `reorderedIds` in agentList).

/** How far, in pixels, the pointer moves before a press on an avatar becomes a drag. */
export const DRAG_THRESHOLD = 5;

export interface Point {
  x: number;
  y: number;
}

/** True once the pointer is at least the threshold away from where it was pressed. */
export function dragStarted(start: Point, now: Point): boolean {
  return Math.hypot(now.x - start.x, now.y - start.y) >= DRAG_THRESHOLD;
}

export interface RowBox {
  id: string;
  top: number;
  bottom: number;
}

export interface DropTarget {
  id: string | null;
  /** The lower half: the dragged agent goes after the target. */
  after: boolean;
}

/**
 * The row under the pointer's height, else the row whose vertical centre is
 * nearest; and whether the pointer is in its lower half.
 */
export function dropTargetAt(rows: Iterable<RowBox>, y: number): DropTarget {
  let target: DropTarget = { id: null, after: false };
  let best = Infinity;
  for (const row of rows) {
    const centre = row.top + (row.bottom - row.top) / 2;
    const inside = y >= row.top && y <= row.bottom;
    const distance = inside ? -1 : Math.abs(y - centre);
    if (distance < best) {
      best = distance;
      target = { id: row.id, after: y > centre };
    }
  }
  return target;
}
