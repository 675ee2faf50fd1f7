/** The product mark: three columns, like the board's sections. */
export function Mark({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect x="5" y="9" width="6" height="14" rx="1.5" fill="var(--primary)" />
      <rect x="13" y="9" width="6" height="14" rx="1.5" fill="var(--primary-soft)" />
      <rect x="21" y="9" width="6" height="14" rx="1.5" fill="var(--foreground)" />
    </svg>
  );
}
