// The list of choices that pops up above the box (commands, mentions): rows
// that the arrow keys select in the box and a click picks, without taking
// the focus from the box.

import { useEffect, useRef, type ReactNode } from "react";

export function ChoiceList<T>({
  id,
  label,
  rows,
  selected,
  rowId,
  rowClass = "",
  rowData,
  onSelect,
  onPick,
  children,
}: {
  id: string;
  label: string;
  rows: readonly T[];
  selected: number;
  /** The row's element id, for the box's active descendant. */
  rowId: (row: number) => string;
  rowClass?: string;
  /** The row's role attribute and value, such as data-command-row. */
  rowData: (row: T) => [string, string];
  onSelect: (row: number) => void;
  onPick: (row: T) => void;
  children: (row: T) => ReactNode;
}) {
  const list = useRef<HTMLUListElement>(null);
  // The arrow keys stay in the box: the chosen row is brought into view here.
  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected, rows]);
  return (
    <ul ref={list} className="tc-menu-list" role="listbox" id={id} aria-label={label} tabIndex={-1}>
      {rows.map((row, i) => {
        const [attribute, value] = rowData(row);
        return (
          <li
            key={value}
            id={rowId(i)}
            role="option"
            aria-selected={i === selected}
            className={`tc-menu-row${rowClass}${i === selected ? " is-selected" : ""}`}
            {...{ [attribute]: value }}
            onMouseDown={(e) => e.preventDefault()}
            onMouseEnter={() => onSelect(i)}
            onClick={() => onPick(row)}
          >
            {children(row)}
          </li>
        );
      })}
    </ul>
  );
}
