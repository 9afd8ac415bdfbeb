// A selection list drawn by the page in the dark theme, with its own chevron:
// WebKitGTK would otherwise draw it in the system's light native style.
import type { SelectHTMLAttributes } from "react";

export interface SelectBoxProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** Classes of the box around the list (its width, its place in a row). */
  boxClassName?: string;
  /** Size of the chevron, in pixels. */
  chevron?: number;
}

export function SelectBox({ boxClassName = "", chevron = 12, className = "", children, ...props }: SelectBoxProps) {
  return (
    <div className={`relative ${boxClassName}`}>
      <select {...props} className={`${className} appearance-none`} style={{ paddingRight: chevron * 2 + 4, ...props.style }}>
        {children}
      </select>
      <svg
        aria-hidden="true"
        viewBox="0 0 24 24"
        className="pointer-events-none absolute top-1/2 -translate-y-1/2 text-(--color-text-muted)"
        style={{ width: chevron, height: chevron, right: chevron * 0.75 }}
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path d="M6 9l6 6 6-6" />
      </svg>
    </div>
  );
}
