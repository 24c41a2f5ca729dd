import { NumberInput } from '@mantine/core';
import { useState } from 'react';
import { useAppDispatch, useAppSelector } from '../../store';
import { writeSetting } from '../../store/settingsSlice';
import { cacheSizeValue } from './cacheSize';

/**
 * The cache limit. Every change is written at once; once the user types, the field keeps what was
 * typed until it loses the focus, so answers to earlier writes never replace the text being typed.
 * (A focus event can come again while typing; it must not put the stored value back.)
 */
export function CacheSizeField() {
    const dispatch = useAppDispatch();
    const stored = useAppSelector((s) => s.settings.maxCacheSizeMb);
    const [typed, setTyped] = useState<number | string | null>(null);
    return (
        <NumberInput
            label="Maximum Cache Size (MB)"
            description="Local storage limit for downloaded files"
            value={typed ?? stored}
            min={100}
            max={50000}
            step={100}
            onBlur={() => setTyped(null)}
            onChange={(value) => {
                setTyped(value);
                void dispatch(writeSetting('max_cache_size_mb', cacheSizeValue(value)));
            }}
        />
    );
}
