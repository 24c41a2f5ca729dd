import { Button, Loader, type ButtonProps } from '@mantine/core';
import type { MouseEvent, ReactNode } from 'react';

/**
 * A button that stays readable while its work runs: the icon gives way to a white loading
 * indicator, the label stays (callers pass the busy wording) and clicks are ignored.
 */
export function BusyButton({
    busy,
    icon,
    onClick,
    children,
    ...props
}: ButtonProps & {
    busy: boolean;
    icon?: ReactNode;
    onClick: (event: MouseEvent<HTMLButtonElement>) => void;
    children: ReactNode;
    onPointerDown?: () => void;
}) {
    return (
        <Button
            {...props}
            leftSection={busy ? <Loader size={16} color="white" /> : icon}
            aria-busy={busy}
            onClick={(event) => {
                if (!busy) onClick(event);
            }}
        >
            {children}
        </Button>
    );
}
