/** The application's mark, drawn in the current text colour. */
export function Logo({ size = 32 }: { size?: number }) {
    return (
        <svg width={size} height={size} viewBox="0 0 32 32" fill="none" aria-hidden="true">
            <path
                d="M5 7h5.2L16 20.4 21.8 7H27L18.3 26h-4.6L5 7z"
                fill="currentColor"
            />
        </svg>
    );
}
